// Sessions and form tokens as scripts use them, on each backend as the
// session store: the cookie's shape and attributes, values carried from one
// request to the next, a forged id never taken over, a new id at sign-in
// with the old one dead, sign-out, requests of one session at once keeping
// each other's values, and form_check refusing a POST whose token is
// missing, wrong or another session's. Each request is a run of its own,
// with the request's cookie and method in the environment as a web server
// sets them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <optional>

#include "db_fixture.h"

namespace quib::testing {
namespace {

// Sets environment variables for one scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

const char* const SETTINGS[] = {"QUIB_SESSION_DB",   "QUIB_SESSION_DIR", "QUIB_SESSION_PATH", "QUIB_SESSION_SECURE",
                                "QUIB_SESSION_IDLE", "HTTPS",            "REQUEST_SCHEME",    "HTTP_COOKIE",
                                "REQUEST_METHOD"};

// One request: the cookie header it sends, its method, its pairs.
struct Request {
  std::string cookie;  // the session id, sent as `quib_session=ID` among other cookies; "" none
  std::string method = "GET";
  std::string pairs;
  std::vector<std::pair<std::string, std::string>> env;  // further variables
};

// The id a page's Set-Cookie line gives ("" when it has none, "<ended>" for
// an expired cookie).
std::string cookie_of(const std::string& page) {
  const std::string start = "Set-Cookie: quib_session=";
  size_t at = page.rfind(start, 0) == 0 ? 0 : page.find("\n" + start);
  if (at == std::string::npos) return "";
  if (at != 0) ++at;
  size_t from = at + start.size(), end = page.find_first_of(";\n", from);
  if (end == std::string::npos || page[end] != ';') return "";
  std::string id = page.substr(from, end - from);
  return id.empty() ? "<ended>" : id;
}

// True for a session id's text: 43 characters of A-Z a-z 0-9 - _.
bool id_shape(const std::string& id) {
  return id.size() == 43 && id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                                std::string::npos;
}

class WebSessionTest : public DbTest {
 protected:
  // The script run as one request with the store on this test's database.
  RunOutput request(const std::string& script, const Request& r = {}) {
    ScopedEnv env;
    for (const char* name : SETTINGS) env.set(name, std::nullopt);
    env.set("QUIB_SESSION_DB", db_->connect_string());
    env.set("REQUEST_METHOD", r.method);
    if (!r.cookie.empty()) env.set("HTTP_COOKIE", "theme=dark; quib_session=" + r.cookie + "; x=1");
    for (const auto& [name, value] : r.env) env.set(name, value);
    return run_script_text(script, db_->connect_string(), r.pairs);
  }
  // A new session with user=ann; its id.
  std::string signed_in() {
    RunOutput out = request("{session_start}{session_set \"user\", \"ann\"}{header_end}");
    std::string id = cookie_of(out.page);
    EXPECT_TRUE(id_shape(id)) << out.page << out.log;
    return id;
  }
};

TEST_P(WebSessionTest, CookieCarriesOnlyTheIdWithItsAttributes) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> env;
    std::string attributes;
    const char* why;
  } rows[] = {
      {{}, "; Path=/; HttpOnly; SameSite=Lax\n", "plain HTTP"},
      {{{"HTTPS", "on"}}, "; Path=/; HttpOnly; SameSite=Lax; Secure\n", "HTTPS=on"},
      {{{"REQUEST_SCHEME", "https"}}, "; Path=/; HttpOnly; SameSite=Lax; Secure\n", "the scheme says https"},
      {{{"QUIB_SESSION_SECURE", "1"}}, "; Path=/; HttpOnly; SameSite=Lax; Secure\n", "the operator says Secure"},
      {{{"HTTPS", "off"}}, "; Path=/; HttpOnly; SameSite=Lax\n", "HTTPS=off"},
      {{{"QUIB_SESSION_PATH", "/shop"}}, "; Path=/shop; HttpOnly; SameSite=Lax\n", "the operator's path"},
      {{{"QUIB_SESSION_PATH", "/a; Domain=evil"}}, "; Path=/; HttpOnly; SameSite=Lax\n", "a path that adds an attribute"},
      {{{"QUIB_SESSION_PATH", "shop"}}, "; Path=/; HttpOnly; SameSite=Lax\n", "a relative path"},
  };
  std::vector<std::string> ids;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Request r;
    r.env = row.env;
    RunOutput out = request("{session_start}{session_set \"secret\", \"s3cr3t\"}{header_end}[{session_is_new()}]", r);
    const std::string start = "Set-Cookie: quib_session=";
    ASSERT_EQ(out.page.rfind(start, 0), 0u) << "the cookie is the first header line: " << out.page << out.log;
    std::string id = cookie_of(out.page);
    EXPECT_TRUE(id_shape(id)) << id;
    EXPECT_EQ(out.page.substr(start.size() + id.size()), row.attributes + "\n[True]")
        << "the attributes, then the end of the block and the page";
    EXPECT_EQ(out.page.find("s3cr3t"), std::string::npos) << "values never go into the cookie";
    ids.push_back(cookie_of(out.page));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "every new session has an id of its own";
}

TEST_P(WebSessionTest, ValuesCarryOverAndAForgedIdIsNeverTakenOver) {
  std::string id = signed_in();
  const std::string show = "{session_start}{header_end}[{session_is_new()}|{session_get(\"user\")}|{isunk(session_get(\"none\"))}]";
  Request again;
  again.cookie = id;
  RunOutput out = request(show, again);
  EXPECT_EQ(out.page, "\n[False|ann|True]") << "resumed: no new cookie" << out.log;

  // Null removes a value; numbers are stored as their text.
  RunOutput change = request("{session_start}{session_set \"user\", null}{session_set \"n\", 6 * 7}{header_end}", again);
  EXPECT_EQ(change.page, "\n");
  EXPECT_EQ(request("{session_start}{header_end}[{isunk(session_get(\"user\"))}|{session_get(\"n\")}]", again).page,
            "\n[True|42]");

  for (std::string forged : {std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), id.substr(0, 42),
                             id + "x", std::string("../../etc/passwd"), std::string("' OR '1'='1")}) {
    SCOPED_TRACE(forged);
    Request r;
    r.cookie = forged;
    RunOutput fresh = request(show, r);
    std::string new_id = cookie_of(fresh.page);
    EXPECT_TRUE(id_shape(new_id)) << fresh.page;
    EXPECT_NE(new_id, forged);
    EXPECT_NE(new_id, id);
    EXPECT_NE(fresh.page.find("\n\n[True||True]"), std::string::npos) << fresh.page;
    EXPECT_EQ(fresh.errors, 0u) << fresh.log;
  }
}

TEST_P(WebSessionTest, RenewAtSignInEndAtSignOut) {
  // A visitor's session before signing in: renewing gives a new id, keeps
  // the values, and the id a fixer planted resumes nothing afterwards.
  RunOutput visit = request("{session_start}{session_set \"cart\", \"3 books\"}{header_end}");
  std::string planted = cookie_of(visit.page);
  Request r;
  r.cookie = planted;
  RunOutput login = request(
      "{session_start}{session_renew}{session_set \"user\", \"ann\"}{header_end}[{error}|{session_is_new()}]", r);
  std::string renewed = cookie_of(login.page);
  ASSERT_EQ(renewed.size(), 43u) << login.page << login.log;
  EXPECT_NE(renewed, planted);
  EXPECT_NE(login.page.find("\n\n[False|False]"), std::string::npos) << login.page;

  const std::string show = "{session_start}{header_end}[{session_is_new()}|{session_get(\"user\")}|{session_get(\"cart\")}]";
  Request old_id;
  old_id.cookie = planted;
  RunOutput fixer = request(show, old_id);
  EXPECT_NE(cookie_of(fixer.page), planted);
  EXPECT_NE(fixer.page.find("\n\n[True||]"), std::string::npos) << "the planted id is dead: " << fixer.page;
  Request user;
  user.cookie = renewed;
  EXPECT_EQ(request(show, user).page, "\n[False|ann|3 books]");

  // Renewing as the first thing of a run with no session makes one and gives it a new id at once.
  RunOutput cold = request("{session_renew}{header_end}[{error}]");
  EXPECT_EQ(cold.page.find("Set-Cookie"), 0u) << cold.page;
  EXPECT_EQ(cold.errors, 0u) << cold.log;

  // Sign-out: the cookie expires, the session and its values are gone.
  RunOutput out = request("{session_end}{header_end}[{error}|{isunk(session_get(\"user\"))}]", user);
  EXPECT_EQ(out.page, "Set-Cookie: quib_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax\n\n[False|True]")
      << out.log;
  RunOutput after = request(show, user);
  EXPECT_NE(after.page.find("\n\n[True||]"), std::string::npos) << after.page;
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session_value WHERE id = '" + renewed + "'"), "0");
  // Ending without a cookie has nothing to do and says nothing.
  EXPECT_EQ(request("{session_end}{header_end}[{error}]").page, "\n[False]");
}

TEST_P(WebSessionTest, RequestsAtOnceKeepEachOthersValues) {
  std::string id = signed_in();
  char pattern[] = "/tmp/quib-web-session.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  // Each request reads the session, writes its own name, then reads again.
  std::ofstream(dir + "/main.qib")
      << "{session_start}{header_end}{input n}{session_set join({\"w\", n}, \"\"), join({\"v\", n}, \"\")}{session_get(\"user\")}";
  constexpr int WRITERS = 8;
  std::vector<pid_t> pids;
  std::string quib = std::string(QUIB_BINARY_DIR) + "/quib";
  std::string store = "QUIB_SESSION_DB=" + db_->connect_string();
  std::string cookie = "HTTP_COOKIE=quib_session=" + id;
  for (int i = 0; i < WRITERS; ++i) {
    std::string out = dir + "/page" + std::to_string(i);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string query = "QUERY_STRING=main.qib&n=" + std::to_string(i);
    char* argv[] = {const_cast<char*>(quib.c_str()), nullptr};
    char* envp[] = {query.data(), store.data(), cookie.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, quib.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < WRITERS; ++i) {
    std::ifstream in(dir + "/page" + std::to_string(i));
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page, "\nann") << "writer " << i;
  }
  std::string script = "{session_start}{header_end}";
  for (int i = 0; i < WRITERS; ++i) script += "{session_get(\"w" + std::to_string(i) + "\")}";
  Request r;
  r.cookie = id;
  EXPECT_EQ(request(script, r).page, "\nv0v1v2v3v4v5v6v7");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_P(WebSessionTest, FormCheckRefusesAPostWithoutItsSessionsToken) {
  db_->exec({"create table notes (body varchar(40))"});
  // The form page: the token for the hidden field, the same on every page of the session.
  std::string id = signed_in();
  Request form;
  form.cookie = id;
  std::string token = request("{session_start}{header_end}{form_token()}", form).page.substr(1);
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(request("{session_start}{header_end}{form_token()}", form).page, "\n" + token);
  std::string other_id = signed_in();
  Request other;
  other.cookie = other_id;
  std::string other_token = request("{session_start}{header_end}{form_token()}", other).page.substr(1);
  ASSERT_NE(other_token, token);

  const std::string handler =
      std::string(CONNECT) + "{form_check}{sql insert into notes values ('kept')}{end}{header_end}saved[{error}]";
  const std::string refused = "Status: 403 Forbidden\nContent-Type: text/plain; charset=utf-8\n\nForbidden\n";
  struct Row {
    std::string method, cookie, pairs, page;
    int rows_added;
    const char* why;
  } rows[] = {
      {"POST", id, "body=x&form_token=" + token, "\nsaved[False]", 1, "the session's own token"},
      {"POST", id, "body=x", refused, 0, "missing"},
      {"POST", id, "body=x&form_token=", refused, 0, "empty"},
      {"POST", id, "body=x&form_token=" + token.substr(0, 42), refused, 0, "one character short"},
      {"POST", id, "body=x&form_token=" + token + "A", refused, 0, "one character more"},
      {"POST", id, "body=x&form_token=" + other_token, refused, 0, "another session's token"},
      {"POST", id, "body=x&form_token=" + token + "&form_token=" + token, refused, 0, "sent twice (an array)"},
      {"POST", "", "body=x&form_token=" + token, refused, 0, "the right token without the session's cookie"},
      {"POST", other_id, "body=x&form_token=" + token, refused, 0, "the token under another session's cookie"},
      {"POST", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "form_token=" + token, refused, 0, "an unknown session"},
      {"PUT", id, "body=x", refused, 0, "every method that may change data"},
      {"DELETE", id, "form_token=" + token, "\nsaved[False]", 1, "DELETE with the token"},
      {"GET", "", "body=x", "\nsaved[False]", 1, "GET changes nothing by convention: no check"},
      {"HEAD", id, "", "\nsaved[False]", 1, "HEAD"},
  };
  int expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Request r;
    r.method = row.method;
    r.cookie = row.cookie;
    r.pairs = row.pairs;
    std::string sessions_before = db_->scalar("SELECT COUNT(*) FROM quib_session");
    RunOutput out = request(handler, r);
    EXPECT_EQ(out.page, row.page) << out.log;
    expected += row.rows_added;
    EXPECT_EQ(db_->scalar("select count(*) from notes"), std::to_string(expected)) << "nothing after a refusal runs";
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM quib_session"), sessions_before) << "a check makes no session";
    if (row.rows_added == 0) {
      EXPECT_NE(out.log.find("form_check: a request without its form token was refused"), std::string::npos);
    }
  }

  // Inside blocks, loops and procedures the refusal silences the whole rest.
  Request bad;
  bad.method = "POST";
  bad.cookie = id;
  RunOutput nested = request(
      "{proc guard()}{if 1 = 1}{form_check}after-if{else}else{end}after-proc{end}"
      "{call guard}{var i = 0}{while i < 3}{set i = i + 1}loop{end}{header_end}end",
      bad);
  EXPECT_EQ(nested.page, refused) << nested.log;
}

TEST_P(WebSessionTest, HeaderBlockAndStoreFailures) {
  // A session started after the header block ended: no cookie line can be
  // written, which is reported; the session is there for this run only.
  RunOutput late = request("{header_end}{session_start}[{error}|{session_is_new()}]");
  EXPECT_EQ(late.page, "\n[True|True]");
  EXPECT_NE(late.log.find("Invalid Header : Set-Cookie"), std::string::npos) << late.log;

  // A store that cannot be reached: refused once, the functions give null,
  // a POST is refused.
  Request broken;
  broken.env = {{"QUIB_SESSION_DB", "DRIVER=SQLite3;Database=/nonexistent/dir/s.db;"}};
  RunOutput down = request(
      "{session_start}[{error}]{session_start}{session_set \"a\", \"b\"}[{error}|{isunk(session_get(\"a\"))}|"
      "{isunk(form_token())}|{isunk(session_is_new())}]",
      broken);
  EXPECT_EQ(down.page, "[True][True|True|True|True]");
  EXPECT_EQ(down.errors, 2u) << "once for the store, once for the value written without a session: " << down.log;
  EXPECT_NE(down.log.find("Refused by Site Setting : session_start: the session store cannot be reached"),
            std::string::npos)
      << down.log;
  broken.method = "POST";
  EXPECT_EQ(request("{form_check}{header_end}saved", broken).page.substr(0, 26), "Status: 403 Forbidden\nCont");
}

TEST_P(WebSessionTest, SessionSetRefusesWhatTheStoreCannotHold) {
  struct Row {
    std::string script, page, log;
    const char* why;
  } rows[] = {
      {"{session_set \"a\", \"b\"}[{error}]", "[True]", "Refused by Site Setting : session_set: no session started",
       "before session_start"},
      {"{session_start}{session_set \"a\"}[{error}|{isunk(session_get(\"a\"))}]", "[True|True]", "Unexpected Token",
       "no value"},
      {"{session_start}{session_set \"\", \"b\"}[{error}]", "[True]", "name empty or too long", "an empty name"},
      {"{session_start}{session_set lpad(\"\", 256, \"n\"), \"b\"}[{error}]", "[True]", "name empty or too long",
       "a name of 256 bytes"},
      {"{session_start}{session_set lpad(\"\", 255, \"n\"), \"b\"}[{error}|{session_get(lpad(\"\", 255, \"n\"))}]",
       "[False|b]", "", "a name of 255 bytes"},
      {"{session_start}{var h = lpad(\"\", 524288, \"v\")}{session_set \"big\", @{h, h, \"v\"}}"
       "[{error}|{isunk(session_get(\"big\"))}]",
       "[True|True]", "value too long", "a value over 1 MiB"},
      {"{session_start}{var h = lpad(\"\", 524288, \"v\")}{session_set \"big\", @{h, h}}"
       "[{error}|{length(session_get(\"big\"))}]",
       "[False|1048576]", "", "a value of 1 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = request(row.script);
    size_t body = out.page.find('[');
    ASSERT_NE(body, std::string::npos) << out.page;
    EXPECT_EQ(out.page.substr(body), row.page) << out.log;
    if (row.log.empty())
      EXPECT_EQ(out.errors, 0u) << out.log;
    else
      EXPECT_NE(out.log.find(row.log), std::string::npos) << out.log;
  }
}

QUIB_DB_BACKENDS(WebSessionTest);

// The default store: an SQLite file in the operator's directory; without
// any setting sessions are refused; a script's own names win.
TEST(WebSessionSettings, DefaultStoreInTheOperatorsDirectory) {
  char pattern[] = "/tmp/quib-session-dir.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ScopedEnv env;
  for (const char* name : SETTINGS) env.set(name, std::nullopt);
  env.set("QUIB_SESSION_DIR", pattern);
  RunOutput first = run_script_text("{session_start}{session_set \"k\", \"v\"}{header_end}", "");
  std::string id = cookie_of(first.page);
  ASSERT_EQ(id.size(), 43u) << first.page << first.log;
  struct stat made {};
  ASSERT_EQ(stat((std::string(pattern) + "/sessions.db").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u) << "the ids are as good as passwords: the file is the server's only";
  env.set("HTTP_COOKIE", "quib_session=" + id);
  EXPECT_EQ(run_script_text("{session_start}{header_end}{session_get(\"k\")}", "").page, "\nv");

  env.set("QUIB_SESSION_DIR", std::nullopt);
  RunOutput off = run_script_text("{session_start}[{error}|{isunk(session_get(\"k\"))}]", "");
  EXPECT_EQ(off.page, "[True|True]");
  EXPECT_NE(off.log.find("Refused by Site Setting : session_start: no session store set"), std::string::npos)
      << off.log;

  // A script's own variable or procedure of the same name keeps its meaning.
  RunOutput own = run_script_text(
      "{var form_token = \"mine\", session_start = \"own\"}{session_start}|{form_token}", "");
  EXPECT_EQ(own.page, "own|mine");
  EXPECT_EQ(own.errors, 0u) << own.log;
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
}

}  // namespace
}  // namespace quib::testing
