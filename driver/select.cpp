// Script selection (see select.h): the classic name rule, the handler path
// from the server's variables, and the check that a chosen script is a
// .qib file inside the script root.
#include <sys/stat.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "driver/request.h"
#include "driver/select.h"
#include "text/symbols.h"

namespace quib {

bool req_in_cgi() { return env_get("GATEWAY_INTERFACE") || env_get("REQUEST_METHOD"); }

const char* req_handler_path(bool in_cgi, char* buf) {
  // Outside a CGI request no server set these, so none of them is trusted.
  if (!in_cgi || !env_flag("QUIB_HANDLER", true)) return nullptr;
  const char* script = env_get("SCRIPT_FILENAME");
  if (script && path_has_suffix(script, SCRIPT_SUFFIX)) return script;
  const char* translated = env_get("PATH_TRANSLATED");
  if (translated && *translated) return translated;
  const char* info = env_get("PATH_INFO");
  const char* root = env_get("DOCUMENT_ROOT");
  if (info && *info && root && *root) {
    int n = snprintf(buf, PATH_MAX, "%s%s%s", root, info[0] == '/' ? "" : "/", info);
    if (n < 0 || n >= PATH_MAX) {
      buf[0] = '\0';  // too long to be a file: a script that does not open
    }
    return buf;
  }
  return nullptr;
}

const char* req_classic_name(const char* query, SymbolTable* table, char* name, size_t size, bool* cut) {
  *cut = false;
  text_copy(name, size, DEFAULT_SCRIPT, strlen(DEFAULT_SCRIPT));
  if (*query) {
    size_t segment = static_cast<size_t>(strchrnul(query, '&') - query);
    if (!memchr(query, '=', segment)) {
      *cut = segment > size - 1;
      text_copy(name, size, query, segment);
    }
  }
  if (table) {
    if (auto* page = static_cast<VariableEntry*>(sym_find(table, "page"))) {
      const ScriptValue* v = val_deref(&page->value);
      if (v && v->type == VT_TEXT && v->indicator >= 0 && v->payload.text) {
        *cut = false;  // page wins; the cut name is not used
        return v->payload.text;
      }
    }
  }
  return name;
}

namespace {

// The last root resolved, kept for the next request (a FastCGI worker
// serves many): the root as given, its resolved path and the directory it
// reached. Before it is used again both paths are looked at once more (the
// root as given may be a link that a deployment moved to another directory,
// the resolved path may have gone), so every request checks its own root.
// `fresh` says that req_script_root has just checked it, and lets the next
// req_script_allowed resolve a script inside it without realpath.
struct RootSeen {
  dev_t device;
  ino_t inode;
  bool set;
  bool fresh;
  // The root as given, then right after its NUL the resolved path, in one
  // block of their length (null until set): a process's first small blocks
  // share a page a run touches anyway, where buffers of PATH_MAX took a
  // page of their own.
  char* paths;
  size_t resolved_at;  // where the resolved path starts in `paths`
  const char* given() const { return paths; }
  const char* resolved() const { return paths + resolved_at; }
};
RootSeen root_seen{};

bool same_directory(const char* path, const RootSeen& seen) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == seen.device &&
         info.st_ino == seen.inode;
}

enum class Walk { Allowed, Refused, Unsure };

// Resolves `rest` (a path below the checked root) inside `root` without
// realpath: one lstat per segment, each one but the last a directory and the
// last a regular file, none of them a link or "..", so the file is the one
// `root`/`rest` names and lies inside it. Writes that path, with "." and
// empty segments left out, into `resolved`. Unsure when a segment is a link
// or "..", or the path would not fit: realpath decides then.
Walk walk_below(const char* root, const char* rest, char* resolved) {
  size_t length = strlen(root);
  if (length >= PATH_MAX) return Walk::Unsure;
  memcpy(resolved, root, length + 1);
  if (length == 1 && root[0] == '/') length = 0;  // "/" + segment, not "//"
  const char* segment = rest;
  for (;;) {
    const char* slash = strchr(segment, '/');
    size_t n = slash ? static_cast<size_t>(slash - segment) : strlen(segment);
    bool last = !slash;
    if (n == 2 && segment[0] == '.' && segment[1] == '.') return Walk::Unsure;
    if (n > 0 && !(n == 1 && segment[0] == '.')) {
      if (length + 1 + n >= PATH_MAX) return Walk::Unsure;
      resolved[length] = '/';
      memcpy(resolved + length + 1, segment, n);
      length += 1 + n;
      resolved[length] = '\0';
      struct stat info;
      if (lstat(resolved, &info) != 0) return Walk::Refused;  // as realpath: missing, or a file's "directory"
      if (S_ISLNK(info.st_mode)) return Walk::Unsure;
      if (last) return S_ISREG(info.st_mode) ? Walk::Allowed : Walk::Refused;
      if (!S_ISDIR(info.st_mode)) return Walk::Refused;
    } else if (last) {
      return Walk::Unsure;  // a trailing "/" or ".": realpath decides
    }
    segment = slash + 1;
  }
}

// The part of `name` below the root as given, when `name` is spelled from it
// (handler mode: the server joins its document root and the script's path;
// classic mode: a name relative to the working directory "."); else null.
const char* below_given(const char* name, const char* given) {
  if (strcmp(given, ".") == 0) return name[0] == '/' ? nullptr : name;
  size_t n = strlen(given);
  if (n == 0 || strncmp(name, given, n) != 0) return nullptr;
  if (given[n - 1] == '/') return name + n;
  return name[n] == '/' ? name + n + 1 : nullptr;
}

}  // namespace

bool req_script_allowed(const char* name, const char* root, char* resolved) {
  bool checked_root = root_seen.fresh && root && strcmp(root, root_seen.resolved()) == 0;
  root_seen.fresh = false;
  if (!name || !*name || !root || !*root) return false;
  if (!path_has_suffix(name, SCRIPT_SUFFIX)) return false;
  if (checked_root) {
    if (const char* rest = below_given(name, root_seen.given())) {
      Walk w = walk_below(root, rest, resolved);
      if (w == Walk::Refused) return false;
      if (w == Walk::Allowed) return path_has_suffix(resolved, SCRIPT_SUFFIX);
    }
  }
  if (!path_resolve_under(name, root, resolved)) return false;
  if (!path_has_suffix(resolved, SCRIPT_SUFFIX)) return false;  // a link to data.db
  struct stat info;
  return stat(resolved, &info) == 0 && S_ISREG(info.st_mode);
}

bool req_script_root(const char* fallback, char* root) {
  const char* chosen = env_get("QUIB_SCRIPT_ROOT");
  if (!chosen || !*chosen) chosen = fallback;
  root[0] = '\0';
  root_seen.fresh = false;
  if (!chosen || !*chosen) return false;
  size_t length = strlen(chosen);
  // The root of the last request, when the root as given still reaches the
  // same directory and so does its resolved path.
  if (root_seen.set && strcmp(chosen, root_seen.given()) == 0 && same_directory(chosen, root_seen) &&
      (strcmp(chosen, root_seen.resolved()) == 0 || same_directory(root_seen.resolved(), root_seen))) {
    memcpy(root, root_seen.resolved(), strlen(root_seen.resolved()) + 1);
    root_seen.fresh = true;
    return true;
  }
  // The resolved path holds no link, so lstat sees what stat would (and a
  // link put there meanwhile is no directory): the walk below binds lstat.
  struct stat info;
  if (!realpath(chosen, root) || lstat(root, &info) != 0 || !S_ISDIR(info.st_mode)) {
    root[0] = '\0';
    return false;
  }
  // Kept for the next request when there is memory for it (else the next
  // one resolves its root again).
  size_t resolved_length = strlen(root);
  auto* paths = static_cast<char*>(malloc(length + 1 + resolved_length + 1));
  if (root_seen.set) free(root_seen.paths);
  root_seen.set = paths != nullptr;
  root_seen.paths = paths;
  if (root_seen.set) {
    memcpy(paths, chosen, length + 1);
    root_seen.resolved_at = length + 1;
    memcpy(paths + root_seen.resolved_at, root, resolved_length + 1);
    root_seen.device = info.st_dev;
    root_seen.inode = info.st_ino;
    root_seen.fresh = true;
  }
  return true;
}

}  // namespace quib
