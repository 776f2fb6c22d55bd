// Black-box runner for one script case (tests/scripts/<group>/<case>/).
//
// Copies the case directory into a fresh temporary directory, prepares the
// request (environment, arguments, standard input, a pinned clock) and, for a
// database case, a fresh database on the chosen backend; runs the quib binary
// there with a timeout and compares its standard output, exit status and
// debug log with the case's expected files. A mismatch prints a unified-style
// diff and exits 1; a sanitizer report on standard error also fails the case.
//
//   script_runner --quib PATH --case DIR [--backend sqlite|pg|mariadb] [--pg-dir DIR]
//                 [--mariadb-dir DIR] [--token-cache compare]
//
// With --token-cache compare the case runs twice, each time in a fresh copy
// and checked as above: once as usual and once with the engine's token cache
// switched off (QUIB_TEST_NO_TOKEN_CACHE=1); the two runs' exit statuses,
// standard outputs and debug logs must then also agree byte for byte (with
// each copy's own directory written as @CASE@).
//
// Only the standard library and POSIX: it is built with the engine's flags
// and must not depend on the engine itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int RUN_TIMEOUT_SECONDS = 60;     // per quib run; a hung script fails the case
constexpr int HELPER_TIMEOUT_SECONDS = 120; // sqlite3, createdb, psql, dropdb, mariadb
constexpr int DIFF_CONTEXT = 3;              // unchanged lines shown around a change
constexpr int DIFF_MAX_LINES = 40;           // changed lines shown per side

struct Options {
  std::string quib;
  std::string case_dir;
  std::string backend = "sqlite";
  std::string pg_dir;
  std::string mariadb_dir;
  std::string db_name;  // the server database of a db case; replaces @DB@ in expected files
  bool compare_token_cache = false;  // run twice, with and without the token cache
  bool no_token_cache = false;       // this run: QUIB_TEST_NO_TOKEN_CACHE=1
};

// What one run left: exit status, standard output and the debug log (empty
// when none was written), each copy's directory written as @CASE@.
struct Outcome {
  int status = 0;
  std::string out;
  std::string log;
  bool have_log = false;
};

// Every @DB@ in an expected text becomes the case's database name (MariaDB
// names it in its messages).
std::string with_db_name(std::string text, const Options& opt) {
  const std::string marker = "@DB@";
  if (opt.db_name.empty()) return text;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + opt.db_name.size()))
    text.replace(at, marker.size(), opt.db_name);
  return text;
}

// One `env NAME=VALUE` (set) or `unenv NAME` (unset), applied in file order.
struct EnvChange {
  std::string name;
  std::string value;
  bool unset;
};

struct Request {
  std::vector<EnvChange> env;
  std::vector<std::string> args;
  std::string faketime;  // empty: the real clock
  std::string cwd;       // subdirectory of the case's copy to run in; empty: its top
  std::string logdir;    // subdirectory where qib.out is expected; empty: the run's directory
  bool nolog = false;
  bool db = false;
};

struct RunResult {
  bool started = false;  // fork and exec succeeded
  bool timed_out = false;
  bool signaled = false;
  int status = 0;        // exit status, or the signal number when signaled
};

bool read_file(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  *out = buf.str();
  return true;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Parses the case's `request` file; false with a message for a line it does
// not know, so that a typo never silently weakens a case.
bool parse_request(const fs::path& path, Request* req, std::string* error) {
  std::string text;
  if (!read_file(path, &text)) return true;  // no request file: the defaults
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty()) continue;
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "env") {
      size_t eq = rest.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "request line " + std::to_string(number) + ": env needs NAME=VALUE";
        return false;
      }
      req->env.push_back({rest.substr(0, eq), rest.substr(eq + 1), false});
    } else if (word == "unenv" && !rest.empty()) {
      req->env.push_back({rest, "", true});
    } else if (word == "arg") {
      req->args.push_back(rest);
    } else if (word == "faketime" && !trim(rest).empty()) {
      req->faketime = trim(rest);
    } else if ((word == "cwd" || word == "logdir") && !trim(rest).empty()) {
      std::string dir = trim(rest);
      if (dir[0] == '/' || dir.find("..") != std::string::npos) {
        *error = "request line " + std::to_string(number) + ": " + word + " needs a subdirectory of the case";
        return false;
      }
      (word == "cwd" ? req->cwd : req->logdir) = dir;
    } else if (word == "nolog" && trim(rest).empty()) {
      req->nolog = true;
    } else if (word == "db" && trim(rest).empty()) {
      req->db = true;
    } else {
      *error = "request line " + std::to_string(number) + ": unknown directive \"" + line + "\"";
      return false;
    }
  }
  return true;
}

// True for exactly "YYYY-MM-DD hh:mm:ss" (digits and those separators).
bool is_plain_stamp(const std::string& s) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
  }
  return true;
}

// Looks `name` up in PATH; the name itself when it holds a slash or is not found.
std::string find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return name;
}

// Runs argv[0] (an absolute path) in `cwd` with exactly `env`, standard input
// from `stdin_path` (or /dev/null), standard output and error into the two
// files. The child leads its own process group so that a timeout kills it and
// anything it started (faketime's child, a shell command).
RunResult spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& cwd, const std::string& stdin_path,
                const std::string& stdout_path, const std::string& stderr_path, int timeout_s) {
  RunResult result;
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    setpgid(0, 0);
    int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also from the parent, so the group exists before any kill
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.started = false;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(-pid, SIGKILL);  // leftovers of the group (a backgrounded shell command)
  if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    result.status = WTERMSIG(wstatus);
  } else {
    result.status = WEXITSTATUS(wstatus);
  }
  return result;
}

// The runner's own environment plus `extra` (NAME=VALUE entries that win).
std::vector<std::string> inherited_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs a helper command (sqlite3, createdb, psql, dropdb) and prints its
// output when it fails; true on exit status 0.
bool run_helper(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                const std::string& cwd, const std::string& stdin_path, const fs::path& base) {
  std::vector<std::string> full = argv;
  full[0] = find_in_path(argv[0]);
  std::string log = (base / "helper.log").string();
  RunResult r = spawn(full, inherited_env(extra_env), cwd, stdin_path, log, log,
                      HELPER_TIMEOUT_SECONDS);
  if (r.started && !r.timed_out && !r.signaled && r.status == 0) return true;
  std::string text;
  read_file(log, &text);
  fprintf(stderr, "runner: %s failed (%s)\n%s\n", argv[0].c_str(),
          r.timed_out ? "timed out" : "non-zero exit", text.c_str());
  return false;
}

// Key=value lines of the test server's env file: PGHOST, PGPORT, PGUSER and
// any other PG* setting the fixture wrote (an optional "export " is allowed).
std::vector<std::string> read_pg_env(const fs::path& path) {
  std::vector<std::string> env;
  std::string text;
  if (!read_file(path, &text)) return env;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.rfind("PG", 0) != 0) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    env.push_back(line.substr(0, eq) + "=" + value);
  }
  return env;
}

// Replaces every @DSN@ in the .qib files under `dir`.
bool substitute_dsn(const fs::path& dir, const std::string& dsn) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qib") continue;
    std::string text;
    if (!read_file(entry.path(), &text)) return false;
    const std::string marker = "@DSN@";
    bool changed = false;
    for (size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + dsn.size())) {
      text.replace(at, marker.size(), dsn);
      changed = true;
    }
    if (changed && !write_file(entry.path(), text)) return false;
  }
  return true;
}

// --- diff ---------------------------------------------------------------

struct Line {
  std::string text;
  bool newline;  // false only for a last line without a line feed
  bool operator==(const Line& o) const { return text == o.text && newline == o.newline; }
};

std::vector<Line> split_lines(const std::string& s) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back({s.substr(start), false});
      break;
    }
    lines.push_back({s.substr(start, nl - start), true});
    start = nl + 1;
  }
  return lines;
}

// A line as shown in a diff: control bytes escaped, trailing blanks marked
// (they are invisible otherwise), a missing final line feed noted as in
// unified diffs.
std::string show(char sign, const Line& line) {
  size_t end = line.text.size();
  while (end > 0 && (line.text[end - 1] == ' ' || line.text[end - 1] == '\t')) --end;
  std::string out(1, sign);
  for (size_t i = 0; i < line.text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line.text[i]);
    if (i >= end) {
      out += c == ' ' ? "\xC2\xB7" : "\\t";  // a middle dot for each trailing blank
    } else if (c == '\t') {
      out += '\t';
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (end < line.text.size()) out += "   <- " + std::to_string(line.text.size() - end) + " trailing blank(s)";
  out += '\n';
  if (!line.newline) out += "\\ No newline at end of file\n";
  return out;
}

// One hunk around the region where the two texts differ: the common leading
// and trailing lines are cut down to DIFF_CONTEXT lines of context.
std::string unified_diff(const std::string& expected, const std::string& actual,
                         const std::string& expected_name, const std::string& actual_name) {
  std::vector<Line> a = split_lines(expected), b = split_lines(actual);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  size_t from = prefix > DIFF_CONTEXT ? prefix - DIFF_CONTEXT : 0;
  size_t a_end = a.size() - suffix, b_end = b.size() - suffix;
  size_t a_stop = std::min(a.size(), a_end + DIFF_CONTEXT);
  size_t b_stop = std::min(b.size(), b_end + DIFF_CONTEXT);

  std::string out = "--- " + expected_name + "\n+++ " + actual_name + "\n";
  out += "@@ -" + std::to_string(from + 1) + "," + std::to_string(a_stop - from) + " +" +
         std::to_string(from + 1) + "," + std::to_string(b_stop - from) + " @@\n";
  for (size_t i = from; i < prefix; ++i) out += show(' ', a[i]);
  auto side = [&](const std::vector<Line>& lines, size_t end, char sign) {
    for (size_t i = prefix; i < end; ++i) {
      if (static_cast<int>(i - prefix) == DIFF_MAX_LINES) {
        out += sign + std::string("... ") + std::to_string(end - i) + " more line(s)\n";
        break;
      }
      out += show(sign, lines[i]);
    }
  };
  side(a, a_end, '-');
  side(b, b_end, '+');
  for (size_t i = a_end; i < a_stop; ++i) out += show(' ', a[i]);
  return out;
}

// --- the case ------------------------------------------------------------

bool parse_options(int argc, char** argv, Options* opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--quib") opt->quib = value;
    else if (key == "--case") opt->case_dir = value;
    else if (key == "--backend") opt->backend = value;
    else if (key == "--pg-dir") opt->pg_dir = value;
    else if (key == "--mariadb-dir") opt->mariadb_dir = value;
    else if (key == "--token-cache" && value == "compare") opt->compare_token_cache = true;
    else return false;
  }
  if (argc % 2 == 0) return false;
  return !opt->quib.empty() && !opt->case_dir.empty() &&
         (opt->backend == "sqlite" || opt->backend == "pg" || opt->backend == "mariadb");
}

// The expected file for this backend: NAME.pg.EXT overrides NAME.EXT on
// PostgreSQL, NAME.mariadb.EXT on MariaDB.
fs::path expected_file(const Options& opt, const std::string& stem, const std::string& ext) {
  fs::path dir = opt.case_dir;
  if (opt.backend != "sqlite") {
    fs::path own = dir / (stem + "." + opt.backend + "." + ext);
    if (fs::exists(own)) return own;
  }
  return dir / (stem + "." + ext);
}

// The MariaDB client's command line for the test server (mariadb.sh's env
// file: MARIADB_HOST, MARIADB_PORT, MARIADB_USER); empty when it is missing.
std::vector<std::string> mariadb_client(const fs::path& env_file) {
  std::string text;
  if (!read_file(env_file, &text)) return {};
  std::string host, port, user;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "MARIADB_HOST") host = value;
    else if (key == "MARIADB_PORT") port = value;
    else if (key == "MARIADB_USER") user = value;
  }
  if (host.empty() || port.empty() || user.empty()) return {};
  return {"mariadb", "--no-defaults", "-h", host, "-P", port, "-u", user};
}

// The database for a db case. Writes the connect string that replaces @DSN@
// and, on a server, the database name to drop afterwards.
bool prepare_database(const Options& opt, const fs::path& base, const fs::path& work,
                      std::string* dsn, std::string* pg_name, std::vector<std::string>* pg_env) {
  fs::path setup = work / "setup.sql";
  bool has_setup = fs::exists(setup);
  if (opt.backend == "sqlite") {
    fs::path db = work / "test.db";
    if (has_setup) {
      if (!run_helper({"sqlite3", "-bail", db.string()}, {}, work.string(), setup.string(), base))
        return false;
    } else if (!write_file(db, "")) {  // an empty file is an empty SQLite database
      return false;
    }
    *dsn = "Driver=SQLite3;Database=" + db.string() + ";";
    return true;
  }
  if (opt.backend == "mariadb") {
    fs::path dir = opt.mariadb_dir;
    std::vector<std::string> client = mariadb_client(dir / "env");
    std::string prefix;
    if (client.empty() || !read_file(dir / "odbc", &prefix)) {
      fprintf(stderr, "runner: the MariaDB test server is not up (no %s)\n", (dir / "env").string().c_str());
      return false;
    }
    prefix = trim(prefix);
    if (!prefix.empty() && prefix.back() != ';') prefix += ';';
    std::string leaf = base.filename().string();
    std::string name = "qib_" + std::to_string(getpid()) + "_";
    for (char c : leaf.substr(leaf.rfind('-') + 1)) {
      if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    std::vector<std::string> create = client;
    create.insert(create.end(), {"-e", "CREATE DATABASE " + name});
    if (!run_helper(create, {}, work.string(), "", base)) return false;
    *pg_name = name;
    std::vector<std::string> apply = client;
    apply.push_back(name);
    if (has_setup && !run_helper(apply, {}, work.string(), setup.string(), base)) return false;
    *dsn = prefix + "Database=" + name + ";";
    return true;
  }
  fs::path dir = opt.pg_dir;
  *pg_env = read_pg_env(dir / "env");
  std::string prefix;
  if (pg_env->empty() || !read_file(dir / "odbc", &prefix)) {
    fprintf(stderr, "runner: the PostgreSQL test server is not up (no %s)\n",
            (dir / "env").string().c_str());
    return false;
  }
  prefix = trim(prefix);
  if (!prefix.empty() && prefix.back() != ';') prefix += ';';
  // Unique per run, so parallel cases never share a database.
  std::string leaf = base.filename().string();
  std::string name = "qib_" + std::to_string(getpid()) + "_";
  for (char c : leaf.substr(leaf.rfind('-') + 1)) {
    if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  if (!run_helper({"createdb", name}, *pg_env, work.string(), "", base)) return false;
  *pg_name = name;
  if (has_setup &&
      !run_helper({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", name, "-f", setup.string()},
                  *pg_env, work.string(), "", base))
    return false;
  *dsn = prefix + "Database=" + name + ";";
  return true;
}

// Every @CASE@ in `text` becomes the absolute path of the case's copy.
std::string with_case_dir(std::string text, const fs::path& work) {
  const std::string marker = "@CASE@";
  const std::string dir = work.string();
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + dir.size()))
    text.replace(at, marker.size(), dir);
  return text;
}

// The environment of the quib run: built from scratch, then the request's
// changes in order. Sanitizer settings pass through so that an instrumented
// build reports the way the test suite asked.
std::vector<std::string> quib_env(const Request& req, const fs::path& work, bool opt_no_token_cache) {
  const char* path = getenv("PATH");
  std::vector<std::pair<std::string, std::string>> vars = {
      {"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"TZ", "UTC"},
      {"QUERY_STRING", "main.qib"},
      {"quibdebug", "1"},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* v = getenv(name);
    if (v) vars.push_back({name, v});
  }
  if (!req.faketime.empty()) {
    // libfaketime is preloaded ahead of the sanitizer runtime; tell ASan that is fine.
    bool found = false;
    for (auto& v : vars)
      if (v.first == "ASAN_OPTIONS") {
        v.second += ":verify_asan_link_order=0";
        found = true;
      }
    if (!found) vars.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  }
  for (const auto& change : req.env) {
    bool done = false;
    for (auto it = vars.begin(); it != vars.end(); ++it) {
      if (it->first != change.name) continue;
      if (change.unset) vars.erase(it);
      else it->second = with_case_dir(change.value, work);
      done = true;
      break;
    }
    if (!done && !change.unset) vars.push_back({change.name, with_case_dir(change.value, work)});
  }
  if (opt_no_token_cache) vars.push_back({"QUIB_TEST_NO_TOKEN_CACHE", "1"});
  std::vector<std::string> env;
  for (const auto& v : vars) env.push_back(v.first + "=" + v.second);
  return env;
}

// Runs the case in `work`; true when every comparison holds.
// Every occurrence of the copy's directory in `text` becomes @CASE@.
std::string without_case_dir(std::string text, const fs::path& work) {
  const std::string dir = work.string();
  for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 6))
    text.replace(at, dir.size(), "@CASE@");
  return text;
}

bool run_case(const Options& opt, const Request& req, const fs::path& base, const fs::path& work,
              Outcome* outcome) {
  std::vector<std::string> argv;
  if (!req.faketime.empty()) {
    // A plain "YYYY-MM-DD hh:mm:ss" is given to libfaketime as is (-f), which
    // freezes the clock there: a run that starts late in a second can never
    // read the next one. Other stamps go through faketime's own date parsing.
    if (is_plain_stamp(req.faketime)) argv = {find_in_path("faketime"), "-f", req.faketime};
    else argv = {find_in_path("faketime"), req.faketime};
  }
  argv.push_back(fs::absolute(opt.quib).string());
  for (const auto& a : req.args) argv.push_back(with_case_dir(a, work));
  fs::path run_dir = req.cwd.empty() ? work : work / req.cwd;

  fs::path stdin_file = fs::path(opt.case_dir) / "stdin";
  std::string out_path = (base / "stdout").string(), err_path = (base / "stderr").string();
  RunResult r = spawn(argv, quib_env(req, work, opt.no_token_cache), run_dir.string(),
                      fs::exists(stdin_file) ? stdin_file.string() : "", out_path, err_path,
                      RUN_TIMEOUT_SECONDS);
  std::string out, err;
  read_file(out_path, &out);
  read_file(err_path, &err);
  bool ok = true;
  outcome->status = r.signaled ? -r.status : r.status;
  outcome->out = without_case_dir(out, work);

  if (!r.started) {
    fprintf(stderr, "FAIL: could not start %s\n", argv[0].c_str());
    return false;
  }
  if (r.timed_out) {
    fprintf(stderr, "FAIL: no exit within %d s; killed\n", RUN_TIMEOUT_SECONDS);
    ok = false;
  } else if (r.signaled) {
    fprintf(stderr, "FAIL: killed by signal %d (%s)\n", r.status, strsignal(r.status));
    ok = false;
  } else {
    std::string status_text;
    int want = 0;
    if (read_file(fs::path(opt.case_dir) / "expected.status", &status_text))
      want = atoi(trim(status_text).c_str());
    if (r.status == 127 || r.status == 126) {
      fprintf(stderr, "FAIL: could not execute %s (status %d)\n", argv[0].c_str(), r.status);
      ok = false;
    } else if (r.status != want) {
      fprintf(stderr, "FAIL: exit status %d, expected %d\n", r.status, want);
      ok = false;
    }
  }
  if (err.find("runtime error:") != std::string::npos ||
      err.find("AddressSanitizer") != std::string::npos ||
      err.find("LeakSanitizer") != std::string::npos) {
    fprintf(stderr, "FAIL: sanitizer report on standard error\n");
    ok = false;
  }

  fs::path want_out = expected_file(opt, "expected", "out");
  std::string expected;
  if (!read_file(want_out, &expected)) {
    fprintf(stderr, "FAIL: %s is missing\n", want_out.string().c_str());
    ok = false;
  } else if ((expected = with_db_name(expected, opt)) != out) {
    fprintf(stderr, "FAIL: standard output differs\n%s",
            unified_diff(expected, out, want_out.filename().string(), "stdout").c_str());
    ok = false;
  }

  fs::path log_path = (req.logdir.empty() ? run_dir : work / req.logdir) / "qib.out";
  bool have_log = fs::exists(log_path);
  outcome->have_log = have_log && read_file(log_path, &outcome->log);
  outcome->log = without_case_dir(outcome->log, work);
  if (req.nolog && have_log) {
    std::string log;
    read_file(log_path, &log);
    fprintf(stderr, "FAIL: qib.out was written, but the case says nolog:\n%s\n", log.c_str());
    ok = false;
  }
  fs::path want_log = expected_file(opt, "expected", "log");
  if (fs::exists(want_log)) {
    std::string want, log;
    read_file(want_log, &want);
    want = with_db_name(want, opt);
    if (!have_log) {
      fprintf(stderr, "FAIL: no qib.out was written, expected %s\n", want_log.filename().c_str());
      ok = false;
    } else if (!read_file(log_path, &log) || want != log) {
      fprintf(stderr, "FAIL: debug log differs\n%s",
              unified_diff(want, log, want_log.filename().string(), "qib.out").c_str());
      ok = false;
    }
  }
  if (!ok && !err.empty()) fprintf(stderr, "--- standard error of the run:\n%s\n", err.c_str());
  return ok;
}

// Runs the case once in a fresh copy of its directory (with a fresh
// database for a db case). 0 when every check held, 1 when one failed, 2
// when the copy could not be made.
int run_in_copy(Options opt, const Request& req, Outcome* outcome) {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quib-case-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("runner: mkdtemp");
    return 2;
  }
  fs::path base = buf.data();
  fs::path work = base / "case";
  std::error_code ec;
  // Symbolic links are copied as links, so a case can hold links that lead
  // out of a script root.
  fs::copy(opt.case_dir, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    fprintf(stderr, "runner: copying %s: %s\n", opt.case_dir.c_str(), ec.message().c_str());
    return 2;
  }

  bool ok = true;
  std::string pg_name;
  std::vector<std::string> pg_env;
  if (req.db) {
    std::string dsn;
    ok = prepare_database(opt, base, work, &dsn, &pg_name, &pg_env) && substitute_dsn(work, dsn);
    if (!ok) fprintf(stderr, "FAIL: the case's database could not be prepared\n");
  } else if (opt.backend != "sqlite") {
    fprintf(stderr, "FAIL: --backend %s for a case without the db directive\n", opt.backend.c_str());
    ok = false;
  }
  opt.db_name = pg_name;
  if (ok) ok = run_case(opt, req, base, work, outcome);
  if (!pg_name.empty() && opt.backend == "pg")
    run_helper({"dropdb", "--if-exists", pg_name}, pg_env, "/", "", base);
  if (!pg_name.empty() && opt.backend == "mariadb") {
    std::vector<std::string> drop = mariadb_client(fs::path(opt.mariadb_dir) / "env");
    drop.insert(drop.end(), {"-e", "DROP DATABASE IF EXISTS " + pg_name});
    if (drop.size() > 2) run_helper(drop, {}, "/", "", base);
  }

  if (ok) {
    fs::remove_all(base, ec);
    return 0;
  }
  fprintf(stderr, "(the case's working directory is kept in %s)\n", base.string().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, &opt)) {
    fprintf(stderr,
            "usage: script_runner --quib PATH --case DIR [--backend sqlite|pg|mariadb] [--pg-dir DIR]"
            " [--mariadb-dir DIR] [--token-cache compare]\n");
    return 2;
  }
  Request req;
  std::string error;
  if (!parse_request(fs::path(opt.case_dir) / "request", &req, &error)) {
    fprintf(stderr, "FAIL: %s\n", error.c_str());
    return 1;
  }
  Outcome cached;
  int result = run_in_copy(opt, req, &cached);
  if (result != 0 || !opt.compare_token_cache) return result;

  opt.no_token_cache = true;
  Outcome plain;
  result = run_in_copy(opt, req, &plain);
  if (result != 0) {
    fprintf(stderr, "FAIL: (the run above had the token cache switched off)\n");
    return result;
  }
  bool same = true;
  if (cached.status != plain.status) {
    fprintf(stderr, "FAIL: exit status %d with the token cache, %d without\n", cached.status, plain.status);
    same = false;
  }
  if (cached.out != plain.out) {
    fprintf(stderr, "FAIL: standard output differs without the token cache\n%s",
            unified_diff(cached.out, plain.out, "with cache", "without").c_str());
    same = false;
  }
  if (cached.have_log != plain.have_log || cached.log != plain.log) {
    fprintf(stderr, "FAIL: debug log differs without the token cache\n%s",
            unified_diff(cached.log, plain.log, "with cache", "without").c_str());
    same = false;
  }
  return same ? 0 : 1;
}
