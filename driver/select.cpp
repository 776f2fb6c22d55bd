// Script selection (see select.h): the classic name rule, the handler path
// from the server's variables, and the check that a chosen script is a
// .qib file inside the script root.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"
#include "driver/request.h"
#include "driver/select.h"
#include "text/symbols.h"

namespace quib {

bool req_in_cgi() { return getenv("GATEWAY_INTERFACE") || getenv("REQUEST_METHOD"); }

const char* req_handler_path(bool in_cgi, char* buf) {
  // Outside a CGI request no server set these, so none of them is trusted.
  if (!in_cgi || !env_flag("QUIB_HANDLER", true)) return nullptr;
  const char* script = getenv("SCRIPT_FILENAME");
  if (script && path_has_suffix(script, SCRIPT_SUFFIX)) return script;
  const char* translated = getenv("PATH_TRANSLATED");
  if (translated && *translated) return translated;
  const char* info = getenv("PATH_INFO");
  const char* root = getenv("DOCUMENT_ROOT");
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
    size_t segment = strcspn(query, "&");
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

bool req_script_allowed(const char* name, const char* root, char* resolved) {
  if (!name || !*name || !root || !*root) return false;
  if (!path_has_suffix(name, SCRIPT_SUFFIX)) return false;
  if (!path_resolve_under(name, root, resolved)) return false;
  if (!path_has_suffix(resolved, SCRIPT_SUFFIX)) return false;  // a link to data.db
  struct stat info;
  return stat(resolved, &info) == 0 && S_ISREG(info.st_mode);
}

bool req_script_root(const char* fallback, char* root) {
  const char* chosen = getenv("QUIB_SCRIPT_ROOT");
  if (!chosen || !*chosen) chosen = fallback;
  root[0] = '\0';
  struct stat info;
  if (!chosen || !*chosen || !realpath(chosen, root) || stat(root, &info) != 0 || !S_ISDIR(info.st_mode)) {
    root[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace quib
