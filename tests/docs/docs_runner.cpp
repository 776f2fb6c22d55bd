// The docs example runner: every runnable example of a Markdown page is run
// through quib as a script case and its page compared byte for byte, so the
// documentation cannot drift from the program.
//
// An example is a fenced block with the info string `qib` (the script, run
// as main.qib with the default request) followed, as the next fenced block,
// by one with `page`: the exact page, that is the block's lines joined by
// line feeds with none after the last (what a script of those lines writes;
// a page that ends in a line feed ends its block with an empty line). An
// optional `request` block just before the `qib` block holds request lines
// in the script cases' format; an optional `log` block just after the page
// is the exact debug log. Without a `log` block the example must run without
// an error report and pass `quib --check` without an error. An optional
// `check` block after those is the exact output of `quib --check main.qib`
// (run in the example's directory).
//
//   docs_runner --quib PATH --runner PATH FILE.md...
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Block {
  std::string info;
  std::string text;  // the lines between the fences, each with its line feed
  int line;          // of the opening fence
};

struct Example {
  int line;  // of the qib block
  std::string request, script, page, log, check;
  bool has_request = false, has_log = false, has_check = false;
};

std::vector<Block> read_blocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<Block> blocks;
  std::string line;
  int number = 0;
  Block* open = nullptr;
  std::string fence;
  while (std::getline(in, line)) {
    ++number;
    if (!open) {
      size_t ticks = line.find_first_not_of('`');
      if (line.compare(0, 3, "```") == 0) {
        fence = line.substr(0, ticks == std::string::npos ? line.size() : ticks);
        std::string info = line.substr(fence.size());
        while (!info.empty() && (info.back() == ' ' || info.back() == '\r')) info.pop_back();
        blocks.push_back(Block{info, "", number});
        open = &blocks.back();
      }
      continue;
    }
    if (line.compare(0, fence.size(), fence) == 0 && line.find_first_not_of('`') == std::string::npos) {
      open = nullptr;
      continue;
    }
    open->text += line + "\n";
  }
  return blocks;
}

std::vector<Example> find_examples(const std::vector<Block>& blocks) {
  std::vector<Example> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].info != "qib" || i + 1 >= blocks.size() || blocks[i + 1].info != "page") continue;
    Example e;
    e.line = blocks[i].line;
    e.script = blocks[i].text;
    e.page = blocks[i + 1].text;
    if (!e.page.empty()) e.page.pop_back();  // no line feed after the last line
    if (i > 0 && blocks[i - 1].info == "request") {
      e.has_request = true;
      e.request = blocks[i - 1].text;
    }
    size_t next = i + 2;
    if (next < blocks.size() && blocks[next].info == "log") {
      e.has_log = true;
      e.log = blocks[next++].text;
    }
    if (next < blocks.size() && blocks[next].info == "check") {
      e.has_check = true;
      e.check = blocks[next].text;
    }
    out.push_back(e);
  }
  return out;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs argv (in directory `cwd` when given) and returns its exit status (-1
// when it could not run); standard output goes to `out` when given.
int run(const std::vector<std::string>& argv, const std::string& out = "", const std::string& cwd = "") {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!out.empty() && !freopen(out.c_str(), "w", stdout)) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string quib, runner;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quib" && i + 1 < argc) quib = fs::absolute(argv[++i]).string();
    else if (a == "--runner" && i + 1 < argc) runner = fs::absolute(argv[++i]).string();
    else files.push_back(a);
  }
  if (quib.empty() || runner.empty() || files.empty()) {
    fprintf(stderr, "usage: docs_runner --quib PATH --runner PATH FILE.md...\n");
    return 2;
  }
  char tmpl[] = "/tmp/quib-docs-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  fs::path work = tmpl;
  int count = 0, failed = 0;
  for (const std::string& file : files) {
    for (const Example& e : find_examples(read_blocks(file))) {
      ++count;
      fs::path dir = work / ("example" + std::to_string(count));
      fs::create_directories(dir);
      write_file(dir / "main.qib", e.script);
      write_file(dir / "expected.out", e.page);
      if (e.has_request) write_file(dir / "request", e.request);
      write_file(dir / "expected.log", e.has_log ? e.log : "<!-- quib 2.00 debug log -->\n");
      bool ok = run({runner, "--quib", quib, "--case", dir.string(), "--backend", "sqlite"}) == 0;
      if (ok && !e.has_log) {
        fs::path out = work / "check.out";
        ok = run({quib, "--check", "--script-dir", (dir / "main.qib").string()}, out.string()) == 0;
        if (!ok) fprintf(stderr, "quib --check:\n%s", read_all(out).c_str());
      }
      if (ok && e.has_check) {
        fs::path out = work / "check.out";
        int status = run({quib, "--check", "main.qib"}, out.string(), dir.string());
        std::string got = read_all(out);
        int want = e.check.find(": error: ") != std::string::npos ? 1 : 0;
        ok = got == e.check && status == want;
        if (!ok) fprintf(stderr, "quib --check main.qib (status %d, expected %d):\n%s", status, want, got.c_str());
      }
      if (!ok) {
        ++failed;
        fprintf(stderr, "FAIL: the example at %s:%d\n\n", file.c_str(), e.line);
      }
    }
  }
  fs::remove_all(work);
  printf("%d examples, %d failed\n", count, failed);
  return failed == 0 ? 0 : 1;
}
