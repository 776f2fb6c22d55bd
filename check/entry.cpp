// The option `quib --check`: reads its arguments (files and directory
// trees of *.qib files), checks each script and prints the findings, one a
// line in the form compilers use (file:line:column: error|warning: text) or
// as one JSON array for tools. Reads only; writes nothing but standard
// output and standard error.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"

namespace quib {

namespace {

void usage() {
  fprintf(stderr,
          "usage: quib --check [--json] [--include-dir DIR | --script-dir] PATH...\n"
          "  PATH           a script, or a directory: every *.qib file below it\n"
          "  --json         print the findings as one JSON array\n"
          "  --include-dir  open relative include names in DIR (default: the working directory)\n"
          "  --script-dir   open them in each script's own directory, as handler mode runs it\n");
}

bool is_script_name(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot != nullptr && dot != name && strcmp(dot, ".qib") == 0;
}

// Adds the *.qib files below `dir` (a path ending in no slash unless it is
// the root) to `found`. Symbolic links to files count as files; links to
// directories are not followed, so a loop of links cannot hold the walk.
bool walk_tree(const std::string& dir, std::vector<std::string>* found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = prefix + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!walk_tree(path, found)) {
        ok = false;
        break;
      }
    } else if (is_script_name(e->d_name)) {
      if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) found->push_back(path);
    }
  }
  closedir(d);
  return ok;
}

// Every *.qib file below `dir`, sorted; false when the tree cannot be read.
bool collect_tree(const std::string& dir, std::vector<std::string>* out) {
  std::vector<std::string> found;
  if (!walk_tree(dir, &found)) return false;
  std::sort(found.begin(), found.end());
  out->insert(out->end(), found.begin(), found.end());
  return true;
}

void put_json_string(const std::string& text) {
  putchar('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      printf("\\%c", c);
    else if (c < 0x20)
      printf("\\u%04x", c);
    else
      putchar(c);
  }
  putchar('"');
}


void print_json(const std::vector<CheckFinding>& findings) {
  putchar('[');
  for (size_t i = 0; i < findings.size(); ++i) {
    const CheckFinding& f = findings[i];
    printf(i == 0 ? "\n" : ",\n");
    printf("  {\"file\": ");
    put_json_string(f.file);
    printf(", \"line\": %u, \"column\": %u, \"severity\": \"%s\", \"message\": ", f.line, f.column,
           f.error ? "error" : "warning");
    put_json_string(f.text);
    putchar('}');
  }
  printf(findings.empty() ? "]\n" : "\n]\n");
}

}  // namespace

std::string chk_format_text(const std::vector<CheckFinding>& findings) {
  std::string out;
  for (const CheckFinding& f : findings) {
    out += f.file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
           (f.error ? "error: " : "warning: ") + f.text + "\n";
  }
  return out;
}

int chk_main(int argc, char** argv) {
  CheckOptions options;
  bool json = false;
  std::vector<std::string> paths;
  bool only_paths = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (!only_paths && strcmp(a, "--") == 0) {
      only_paths = true;
    } else if (!only_paths && strcmp(a, "--json") == 0) {
      json = true;
    } else if (!only_paths && strcmp(a, "--script-dir") == 0) {
      options.script_dir = true;
    } else if (!only_paths && strcmp(a, "--include-dir") == 0 && i + 1 < argc) {
      options.include_dir = argv[++i];
    } else if (!only_paths && strncmp(a, "--", 2) == 0) {
      fprintf(stderr, "quib: unknown --check option %s\n", a);
      usage();
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    usage();
    return 2;
  }
  std::vector<std::string> scripts;
  std::vector<CheckFinding> findings;
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!collect_tree(p, &scripts)) findings.push_back(CheckFinding{p, 1, 1, true, "the directory cannot be read"});
    } else {
      scripts.push_back(p);
    }
  }
  for (const std::string& s : scripts) chk_script(options, s, &findings);
  chk_sort(&findings);
  if (json)
    print_json(findings);
  else
    fputs(chk_format_text(findings).c_str(), stdout);
  for (const CheckFinding& f : findings)
    if (f.error) return 1;
  return 0;
}

}  // namespace quib
