// Path confinement by resolved paths (see paths.h). realpath follows every
// symbolic link and removes "." and ".." segments, so a name cannot leave
// the root by a link, an encoded traversal or a doubled slash.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/paths.h"
#include "base/strings.h"

namespace quib {

bool path_is_under(const char* path, const char* root) {
  if (!path || !root || root[0] != '/' || path[0] != '/') return false;
  size_t n = strlen(root);
  if (n == 1) return true;  // the root "/" holds everything
  return strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool path_resolve_under(const char* name, const char* root, char* out) {
  if (!name || !*name || !realpath(name, out)) return false;
  return path_is_under(out, root);
}

bool path_target_under(const char* name, const char* root) {
  if (!name || !*name) return false;
  char resolved[PATH_MAX];
  struct stat info;
  if (lstat(name, &info) == 0) return path_resolve_under(name, root, resolved);
  // Not there yet: the directory it would be created in decides.
  const char* slash = strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  if (strcmp(base, "..") == 0 || strcmp(base, ".") == 0 || !*base) return false;
  char dir[PATH_MAX];
  if (!slash) {
    text_copy(dir, sizeof dir, ".", 1);
  } else if (slash == name) {
    text_copy(dir, sizeof dir, "/", 1);
  } else {
    if (static_cast<size_t>(slash - name) >= sizeof dir) return false;
    text_copy(dir, sizeof dir, name, static_cast<size_t>(slash - name));
  }
  return path_resolve_under(dir, root, resolved);
}

bool path_has_suffix(const char* name, const char* suffix) {
  if (!name || !suffix) return false;
  size_t n = strlen(name), k = strlen(suffix);
  if (n <= k || memcmp(name + n - k, suffix, k) != 0) return false;
  // The last segment holds the suffix and one character more: no '/' in the
  // last k + 1 characters.
  for (size_t i = n - k - 1; i < n; ++i)
    if (name[i] == '/') return false;
  return true;
}

}  // namespace quib
