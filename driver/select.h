// Script selection: which file a request runs, and whether it may.
//
// Classic mode (`/cgi-bin/quib?report.qib&year=2026`): the query text's
// first segment when it holds no '=', else the request variable `page`,
// else input.qib; the script root is the working directory.
// Handler mode (a server runs quib for files ending in .qib): the file the
// server mapped the URL to, taken from the server's variables only inside a
// CGI request; the script root is DOCUMENT_ROOT and the working directory
// becomes the script's directory. QUIB_SCRIPT_ROOT replaces the root in both
// modes; QUIB_HANDLER=off keeps every request in classic mode.
//
// Either way a script chosen by the request runs only when it is a regular
// file whose name ends in ".qib" and whose resolved path (symbolic links
// followed) lies inside the script root.
#pragma once
#include <climits>
#include <cstddef>

namespace quib {

struct SymbolTable;

constexpr const char* SCRIPT_SUFFIX = ".qib";

// True inside a CGI request: a server set GATEWAY_INTERFACE or REQUEST_METHOD.
// Arguments are then never read, neither as options nor as a query text.
[[nodiscard]] bool req_in_cgi();

// The script path a server gave for handler mode, or null for classic mode.
// Inside a CGI request only, in this order: SCRIPT_FILENAME when it names a
// .qib file (lighttpd's cgi.assign); PATH_TRANSLATED when set and not empty
// (Apache's Action, PATH_INFO under a script alias, nginx with fcgiwrap);
// DOCUMENT_ROOT joined with PATH_INFO when only that is set. `buf` (PATH_MAX
// bytes) holds a joined path.
[[nodiscard]] const char* req_handler_path(bool in_cgi, char* buf);

// The classic choice. Writes a name from the query text into `name` (cut to
// `size` - 1 characters, *cut says so) or returns the text of `page`.
const char* req_classic_name(const char* query, SymbolTable* table, char* name, size_t size, bool* cut);

// True when the script may run: a regular file named *.qib (the name as
// asked and the file it resolves to) whose resolved path lies inside `root`
// (an absolute resolved directory). Writes the resolved path into `resolved`
// (PATH_MAX bytes). Called right after req_script_root gave `root`, a name
// spelled from the root as given (or, for ".", relative) is resolved with
// one lstat per segment where no segment is a link or ".."; realpath
// otherwise.
[[nodiscard]] bool req_script_allowed(const char* name, const char* root, char* resolved);

// The script root: QUIB_SCRIPT_ROOT when set, else `fallback`, resolved into
// `root` (PATH_MAX bytes). False when neither names a directory. The last
// root resolved is kept for the next request of the process and used while
// the root as given and its resolved path both still reach the directory
// they reached (a stat each), else resolved anew.
[[nodiscard]] bool req_script_root(const char* fallback, char* root);

}  // namespace quib
