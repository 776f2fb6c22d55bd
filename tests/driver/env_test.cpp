// The start-up environment snapshot: while the environment stays as taken,
// every lookup answers exactly what getenv answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/env.h"

extern char** environ;

namespace {

// Installs `entries` as the process environment for the test's life.
class Environment {
 public:
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  ~Environment() {
    quib::env_drop();
    environ = saved_;
  }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_;
};

const char* const NAMES[] = {"QUERY_STRING", "QUERY_STRIN", "QUERY_STRINGS", "QUIB_", "QUIB_A", "QUIB_B", "QUIB_AB",
                             "CONTENT_LENGTH", "CONTENT_TYPE", "PATH", "PATH_INFO", "TMPDIR", "quibdebug",
                             "QUIBDEBUG", "HTTP_HOST", "DOCUMENT_ROOT", "REQUEST_METHOD", "GATEWAY_INTERFACE",
                             "SCRIPT_FILENAME", "PATH_TRANSLATED", "", "UNSET"};

void expect_as_getenv(const char* label) {
  for (const char* name : NAMES) {
    const char* want = getenv(name);
    const char* got = quib::env_get(name);
    if (!want) {
      EXPECT_EQ(got, nullptr) << label << ": " << name;
    } else {
      ASSERT_NE(got, nullptr) << label << ": " << name;
      EXPECT_STREQ(got, want) << label << ": " << name;
    }
  }
}

TEST(EnvSnapshot, AnswersWhatGetenvAnswers) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"QUERY_STRING=a=b&c", "QUIB_A=1", "QUIB_=x", "PATH=/bin", "PATH_INFO=/p", "quibdebug="},
      // The first of two entries of one name wins; entries without '=' and
      // names that only start like a kept one answer nothing.
      {"QUIB_A=first", "QUIB_A=second", "QUIB_B", "QUERY_STRINGS=no", "QUERY_STRIN=no", "QUIB_AB=ab",
       "CONTENT_LENGTH=12", "CONTENT_TYPE=text/plain", "=odd", "QUIBDEBUG=1", "HTTP_HOST=h"},
      {"TMPDIR=/t", "DOCUMENT_ROOT=/d", "REQUEST_METHOD=GET", "GATEWAY_INTERFACE=CGI/1.1", "SCRIPT_FILENAME=/s.qib",
       "PATH_TRANSLATED=/t.qib", "QUERY_STRING=", "QUERY_STRING=second"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Environment env(cases[i]);
    quib::env_take();
    expect_as_getenv(("case " + std::to_string(i)).c_str());
  }
  // More kept entries than the snapshot holds: getenv answers everything.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("QUIB_N" + std::to_string(i) + "=" + std::to_string(i));
  many.push_back("QUIB_A=last");
  many.push_back("QUERY_STRING=q");
  Environment env(many);
  quib::env_take();
  expect_as_getenv("many");
  EXPECT_STREQ(quib::env_get("QUIB_N99"), "99");
}

TEST(EnvSnapshot, EachTakeSeesTheEnvironmentOfItsRequest) {
  Environment first({"QUERY_STRING=one", "HTTP_HOST=a"});
  quib::env_take();
  EXPECT_STREQ(quib::env_get("QUERY_STRING"), "one");
  {
    // A FastCGI worker installs the next request's environment, then takes.
    Environment second({"QUERY_STRING=two", "HTTP_HOST=b"});
    EXPECT_STREQ(quib::env_get("HTTP_HOST"), "b");  // a name not kept: always getenv
    quib::env_take();
    EXPECT_STREQ(quib::env_get("QUERY_STRING"), "two");
  }
  // Dropped: plain getenv.
  EXPECT_STREQ(quib::env_get("QUERY_STRING"), "one");
}

}  // namespace
