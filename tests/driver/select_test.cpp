// Script selection and confinement: the handler path each server's
// environment gives, the checks a chosen script must pass (regular .qib file
// whose resolved path lies inside the root), the operator's switches, and
// the escaping log writer that keeps request text from forging log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/run.h"
#include "base/settings.h"
#include "base/strings.h"
#include "driver/select.h"
#include "tests/stream_text.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

// Every variable a server or the operator may set for selection; each row
// starts from none of them.
constexpr const char* SERVER_VARS[] = {
    "GATEWAY_INTERFACE", "REQUEST_METHOD", "SCRIPT_FILENAME", "SCRIPT_NAME", "PATH_INFO",
    "PATH_TRANSLATED",   "DOCUMENT_ROOT",  "QUIB_HANDLER",    "QUERY_STRING", "REDIRECT_STATUS",
};

class Env {
 public:
  explicit Env(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (const char* name : SERVER_VARS) unsetenv(name);
    for (const auto& [name, value] : vars) setenv(name, value, 1);
  }
  ~Env() {
    for (const char* name : SERVER_VARS) unsetenv(name);
  }
};

TEST(ScriptSelect, HandlerPathForEachServerShape) {
  const char* cgi = "CGI/1.1";
  struct Row {
    std::vector<std::pair<const char*, const char*>> env;
    const char* path;  // null: classic mode
    const char* why;
  } rows[] = {
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/srv/www/a/hello.qib"},
        {"SCRIPT_NAME", "/a/hello.qib"}, {"DOCUMENT_ROOT", "/srv/www"}},
       "/srv/www/a/hello.qib", "lighttpd cgi.assign: SCRIPT_FILENAME is the .qib file"},
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"},
        {"SCRIPT_NAME", "/cgi-bin/quib"}, {"PATH_INFO", "/a/hello.qib"},
        {"PATH_TRANSLATED", "/var/www/html/a/hello.qib"}, {"REDIRECT_STATUS", "200"},
        {"DOCUMENT_ROOT", "/var/www/html"}},
       "/var/www/html/a/hello.qib", "Apache AddHandler + Action: PATH_TRANSLATED"},
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"},
        {"SCRIPT_NAME", "/cgi-bin/quib"}, {"PATH_INFO", "/hello.qib"},
        {"PATH_TRANSLATED", "/var/www/html/hello.qib"}, {"DOCUMENT_ROOT", "/var/www/html"}},
       "/var/www/html/hello.qib", "PATH_INFO under a script alias: /cgi-bin/quib/hello.qib"},
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "POST"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"},
        {"PATH_INFO", "/a/hello.qib"}, {"PATH_TRANSLATED", "/srv/www/a/hello.qib"},
        {"DOCUMENT_ROOT", "/srv/www"}},
       "/srv/www/a/hello.qib", "nginx + fcgiwrap: SCRIPT_FILENAME is quib, PATH_TRANSLATED the page"},
      {{{"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"}, {"PATH_INFO", "/a/b.qib"},
        {"DOCUMENT_ROOT", "/srv/www/"}},
       "/srv/www//a/b.qib", "PATH_INFO without PATH_TRANSLATED: joined to DOCUMENT_ROOT"},
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"},
        {"QUERY_STRING", "hello.qib&x=1"}},
       nullptr, "classic: /cgi-bin/quib?hello.qib"},
      {{{"GATEWAY_INTERFACE", cgi}, {"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/usr/lib/cgi-bin/quib"},
        {"PATH_INFO", ""}, {"PATH_TRANSLATED", ""}},
       nullptr, "empty path variables are not a path"},
      {{{"SCRIPT_FILENAME", "/srv/www/x.qib"}, {"PATH_TRANSLATED", "/srv/www/y.qib"}},
       nullptr, "outside a CGI request no path from the environment is trusted"},
      {{{"REQUEST_METHOD", "GET"}, {"SCRIPT_FILENAME", "/srv/www/x.qib"}, {"QUIB_HANDLER", "off"}},
       nullptr, "QUIB_HANDLER=off keeps classic mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Env env(row.env);
    char buf[PATH_MAX];
    const char* path = req_handler_path(req_in_cgi(), buf);
    if (!row.path) {
      EXPECT_EQ(path, nullptr);
    } else {
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path, row.path);
    }
  }
}

// A script root with the files the checks must tell apart, and a directory
// beside it that no script may come from.
class ScriptTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quib-select-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    base_ = fs::canonical(templ);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "dir.qib");
    fs::create_directories(base_ / "outside");
    for (const char* f : {"ok.qib", "sub/ok.qib", "data.db", "run.sh", "x.qib.bak"}) std::ofstream(root_ / f) << "x";
    std::ofstream(base_ / "outside" / "secret.qib") << "secret";
    fs::create_symlink(base_ / "outside" / "secret.qib", root_ / "link_out.qib");
    fs::create_symlink(base_ / "outside", root_ / "linkdir");
    fs::create_symlink(root_ / "ok.qib", root_ / "link_in.qib");
    fs::create_symlink(root_ / "data.db", root_ / "link_db.qib");
    fs::create_symlink(root_ / "none.qib", root_ / "dangling.qib");
    mkfifo((root_ / "fifo.qib").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(ScriptTree, OnlyRegularQibFilesInsideTheRootRun) {
  struct Row {
    const char* name;
    bool allowed;
    const char* why;
  } rows[] = {
      {"ok.qib", true, "a script in the root"},
      {"sub/ok.qib", true, "a script in a subdirectory"},
      {"sub/../ok.qib", true, "a path that resolves inside the root"},
      {"link_in.qib", true, "a link to a script inside the root"},
      {"../outside/secret.qib", false, "traversal out of the root"},
      {"sub/../../outside/secret.qib", false, "traversal through a subdirectory"},
      {"link_out.qib", false, "a link to a file outside the root"},
      {"linkdir/secret.qib", false, "a link to a directory outside the root"},
      {"link_db.qib", false, "a .qib link to a file that is not a script"},
      {"data.db", false, "the database"},
      {"run.sh", false, "a shell script"},
      {"x.qib.bak", false, "a name that only contains .qib"},
      {"dir.qib", false, "a directory"},
      {"fifo.qib", false, "a named pipe"},
      {"dangling.qib", false, "a link to nothing"},
      {"none.qib", false, "no such file"},
      {"qib.out", false, "the debug log"},
      {"", false, "the empty name"},
  };
  // Each row four ways: the root as a resolved path only; checked first by
  // req_script_root, as a request does (a script spelled from the root is
  // then resolved without realpath), also when the root is given through a
  // link and in classic mode, where it is the working directory "." and the
  // name is relative. Every way gives the same answer and, for a script
  // that may run, its resolved path.
  fs::create_symlink(root_, base_ / "root_link");
  fs::path saved = fs::current_path();
  fs::current_path(root_);
  enum Way { RESOLVED_ONLY, ROOT_CHECKED, ROOT_THROUGH_LINK, CLASSIC };
  for (Way way : {RESOLVED_ONLY, ROOT_CHECKED, ROOT_THROUGH_LINK, CLASSIC}) {
    fs::path given = way == ROOT_THROUGH_LINK ? base_ / "root_link" : way == CLASSIC ? fs::path(".") : root_;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.why) + ", way " + std::to_string(way));
      std::string name = way == CLASSIC ? std::string(row.name) : (given / row.name).string();
      if (!*row.name) name = "";
      char root[PATH_MAX], resolved[PATH_MAX];
      if (way == RESOLVED_ONLY) {
        text_copy(root, sizeof root, root_.c_str(), strlen(root_.c_str()));
      } else {
        ASSERT_TRUE(req_script_root(given.c_str(), root));
        EXPECT_STREQ(root, root_.c_str());
      }
      EXPECT_EQ(req_script_allowed(name.c_str(), root, resolved), row.allowed) << name;
      if (row.allowed) {
        EXPECT_EQ(resolved, fs::canonical(root_ / row.name).string());
      }
    }
  }
  fs::current_path(saved);
}

// The root one request resolved is checked again by the next: a root given
// as a link that a deployment moved, the directory moved under it, a
// resolved root put aside and made anew, a root removed; and a script that was allowed and then became a
// link out of the root is refused.
TEST_F(ScriptTree, EachRequestChecksItsRootAndScriptAgain) {
  for (const char* release : {"rel1", "rel2"}) {
    fs::create_directories(base_ / release);
    std::ofstream(base_ / release / "page.qib") << release;
  }
  fs::path current = base_ / "current";
  fs::create_symlink(base_ / "rel1", current);
  char root[PATH_MAX], resolved[PATH_MAX];
  std::string page = (current / "page.qib").string();
  auto allowed = [&](const fs::path& given) {
    return req_script_root(given.c_str(), root) && req_script_allowed(page.c_str(), root, resolved);
  };
  ASSERT_TRUE(allowed(current));
  EXPECT_EQ(resolved, (base_ / "rel1" / "page.qib").string());
  ASSERT_TRUE(allowed(current));  // the root kept from the request before
  EXPECT_EQ(resolved, (base_ / "rel1" / "page.qib").string());

  // The directory itself moved and the link after it, and another one took
  // its old name: the root is the directory the link reaches, by its new path.
  fs::rename(base_ / "rel1", base_ / "rel1.moved");
  fs::create_directories(base_ / "rel1");
  std::ofstream(base_ / "rel1" / "page.qib") << "decoy";
  fs::remove(current);
  fs::create_symlink(base_ / "rel1.moved", current);
  ASSERT_TRUE(allowed(current));
  EXPECT_EQ(resolved, (base_ / "rel1.moved" / "page.qib").string());

  fs::remove(current);
  fs::create_symlink(base_ / "rel2", current);
  ASSERT_TRUE(allowed(current)) << "the link moved to the next release";
  EXPECT_STREQ(root, (base_ / "rel2").c_str());
  EXPECT_EQ(resolved, (base_ / "rel2" / "page.qib").string());

  fs::rename(base_ / "rel2", base_ / "rel2.old");
  fs::create_directories(base_ / "rel2");
  EXPECT_FALSE(allowed(current)) << "a fresh directory where the root was, without the page";
  std::ofstream(base_ / "rel2" / "page.qib") << "new";
  ASSERT_TRUE(allowed(current));
  EXPECT_EQ(resolved, (base_ / "rel2" / "page.qib").string());

  fs::remove(base_ / "rel2" / "page.qib");
  fs::create_symlink(base_ / "outside" / "secret.qib", base_ / "rel2" / "page.qib");
  EXPECT_FALSE(allowed(current)) << "the page became a link out of the root";

  fs::remove_all(base_ / "rel2");
  EXPECT_FALSE(req_script_root(current.c_str(), root)) << "the root is gone";
}

TEST_F(ScriptTree, OutputTargetsStayInsideTheRoot) {
  struct Row {
    const char* name;
    bool inside;
  } rows[] = {
      {"new.html", true},          {"sub/new.html", true},      {"ok.qib", true},
      {"../outside/x.html", false}, {"linkdir/x.html", false},  {"link_out.qib", false},
      {"nodir/x.html", false},      {"linkdir", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(path_target_under((root_ / row.name).c_str(), root_.c_str()), row.inside);
  }
}

TEST(ScriptPaths, UnderARoot) {
  EXPECT_TRUE(path_is_under("/a/b", "/a"));
  EXPECT_TRUE(path_is_under("/a", "/a"));
  EXPECT_TRUE(path_is_under("/anything", "/"));
  EXPECT_FALSE(path_is_under("/ab", "/a")) << "a sibling sharing the prefix";
  EXPECT_FALSE(path_is_under("a/b", "/a")) << "relative paths never count";
  EXPECT_TRUE(path_has_suffix("dir/x.qib", ".qib"));
  EXPECT_FALSE(path_has_suffix("dir/.qib", ".qib"));
  EXPECT_FALSE(path_has_suffix("x.qib/y", ".qib"));
  EXPECT_TRUE(path_has_suffix("x.qib", ".qib"));
  EXPECT_TRUE(path_has_suffix("/a.b/x.qib", ".qib"));
  EXPECT_FALSE(path_has_suffix(".qib", ".qib")) << "nothing before the suffix";
  EXPECT_FALSE(path_has_suffix("x.qib.txt", ".qib"));
  EXPECT_FALSE(path_has_suffix("x.qi", ".qib"));
  EXPECT_FALSE(path_has_suffix("x.qib/", ".qib"));
  EXPECT_FALSE(path_has_suffix("a/b", "a/b")) << "a suffix across segments";
}

TEST(OperatorSettings, Flags) {
  struct Row {
    const char* value;  // null: unset
    bool fallback;
    bool want;
  } rows[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"", true, false},     {"0", true, false},
      {"off", true, false},  {"no", true, false},     {"false", true, false}, {"1", false, true},
      {"on", false, true},   {"yes", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    if (row.value) setenv("QUIB_TEST_FLAG", row.value, 1);
    else unsetenv("QUIB_TEST_FLAG");
    EXPECT_EQ(env_flag("QUIB_TEST_FLAG", row.fallback), row.want);
  }
  unsetenv("QUIB_TEST_FLAG");
}

TEST(LogWriter, RequestTextNeverStartsALine) {
  struct Row {
    const char* text;
    const char* logged;
    const char* why;
  } rows[] = {
      {"report.qib", "[report.qib]\n", "clean text is written as it is"},
      {"a b\tc", "[a b\tc]\n", "blanks and tabs stay"},
      {"x\nError in forged.qib at line 1, Unexpected Token : y", "[x\\x0aError in forged.qib at line 1, Unexpected Token : y]\n",
       "a line feed cannot forge a log line"},
      {"x\r\n", "[x\\x0d\\x0a]\n", "CR LF"},
      {"\x1b[31m\x7f", "[\\x1b[31m\\x7f]\n", "terminal escapes and DEL"},
      {"caf\xc3\xa9", "[caf\xc3\xa9]\n", "UTF-8 stays"},
  };
  FILE* saved = debug_log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    debug_log = tmpfile();
    run_log_escaped("[%s]\n", row.text);
    EXPECT_EQ(stream_text(debug_log), row.logged);
    fclose(debug_log);
  }
  debug_log = tmpfile();
  run_log_escaped("%d %u %ld %lu %zu %% %s\n", -1, 2u, -3L, 4UL, size_t{5}, "z");
  EXPECT_EQ(stream_text(debug_log), "-1 2 -3 4 5 % z\n");
  fclose(debug_log);
  debug_log = saved;
}

}  // namespace
}  // namespace quib
