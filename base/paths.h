// Path confinement: whether a file name, with every symbolic link followed,
// lies inside a root directory. Used by the entry for scripts chosen by a
// request and by `include` and `output` when the site confines them.
#pragma once
#include <cstddef>

namespace quib {

// True when `path` (absolute, resolved) is `root` itself or below it; both
// without a trailing slash except the root "/".
[[nodiscard]] bool path_is_under(const char* path, const char* root);
// Resolves an existing file `name` (relative to the working directory) with
// realpath into `out` (PATH_MAX bytes). True when it resolves inside `root`.
[[nodiscard]] bool path_resolve_under(const char* name, const char* root, char* out);
// For a file that may not exist yet (an `output` name): its directory must
// resolve inside `root`; when the file exists, the file itself must.
[[nodiscard]] bool path_target_under(const char* name, const char* root);
// True when the last path segment of `name` ends in `suffix` and is longer.
[[nodiscard]] bool path_has_suffix(const char* name, const char* suffix);

}  // namespace quib
