// Password hashes: round trip, a wrong password, two hashes of one password
// differ, malformed and foreign hashes never verify, renewal by cost, and the
// script built-ins with their null cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "expr/lib_password.h"
#include "tests/expr/expr_fixture.h"

namespace quib::testing {
namespace {

// Makes hashes with pw_hash and feeds the stored text back to pw_verify and pw_needs_rehash, first
// directly and then through the script built-ins. A failed hash comes back from this helper as "",
// which does not verify, so the failure surfaces in the caller's expectations. The direct tests
// pass the cost as an argument, while the built-ins take it from an environment variable shared by
// the whole process, so the tests that set it also unset it.
std::string hash_of(const char* password, int cost) {
  char out[400];
  if (!pw_hash(password, cost, out, sizeof out)) return "";
  return out;
}

TEST(Password, RoundTripWrongPasswordAndFreshSalt) {
  std::string a = hash_of("correct horse", PASSWORD_COST_DEFAULT);
  std::string b = hash_of("correct horse", PASSWORD_COST_DEFAULT);
  // rfind with position 0 can match only at the start, which makes this a prefix test. It is an
  // ASSERT because the later expectations mean little without a proper hash.
  ASSERT_EQ(a.rfind("$y$", 0), 0u) << a;
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_TRUE(pw_verify("correct horse", a.c_str()));
  EXPECT_TRUE(pw_verify("correct horse", b.c_str()));
  struct Row {
    const char* password;
    const char* why;
  } wrong[] = {
      {"correct hors", "one character short"},
      {"correct horsf", "last character differs"},
      {"Correct horse", "case matters"},
      {"", "empty"},
      {"correct horse ", "a trailing blank"},
  };
  for (const Row& row : wrong) {
    SCOPED_TRACE(row.why);
    EXPECT_FALSE(pw_verify(row.password, a.c_str()));
  }
  std::string empty = hash_of("", 1);
  EXPECT_TRUE(pw_verify("", empty.c_str())) << "an empty password hashes like any other";
  std::string utf8 = hash_of("p\xc3\xa4ss\xe2\x82\xac", 1);
  EXPECT_TRUE(pw_verify("p\xc3\xa4ss\xe2\x82\xac", utf8.c_str()));
  EXPECT_FALSE(pw_verify("pass", utf8.c_str()));
}

TEST(Password, MalformedAndForeignHashesNeverVerify) {
  std::string good = hash_of("pw", 1);
  // Two rows are cut from a fresh hash, so the field must own its text. The changed last character
  // becomes B only if it was A already, so it always differs from the original.
  struct Row {
    std::string hash;
    const char* why;
  } rows[] = {
      {"", "empty"},
      {"pw", "the password itself stored in the clear"},
      {"$y$", "the method alone"},
      {good.substr(0, good.size() - 1), "cut short"},
      {good.substr(0, good.size() - 1) + (good.back() == 'A' ? "B" : "A"), "last character changed"},
      {"$1$abcdefgh$N6Fd4YwgyhH1hE6lZ3WV8.", "an MD5 hash: old methods are refused"},
      {"abJnggxhB/yWI", "a DES hash of \"pw\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_FALSE(pw_verify("pw", row.hash.c_str()));
  }
  EXPECT_FALSE(pw_verify(nullptr, good.c_str()));
  EXPECT_FALSE(pw_verify("pw", nullptr));
  // One string serves both sides of the limit: first one character too long, then exactly at it
  // after pop_back.
  std::string long_password(PASSWORD_MAX_LENGTH + 1, 'x');
  char out[400];
  EXPECT_FALSE(pw_hash(long_password.c_str(), 1, out, sizeof out)) << "past the length limit";
  long_password.pop_back();
  EXPECT_TRUE(pw_hash(long_password.c_str(), 1, out, sizeof out)) << "at the limit";
}

TEST(Password, RenewalWhenTheCostChanges) {
  std::string low = hash_of("pw", 3);
  EXPECT_FALSE(pw_needs_rehash(low.c_str(), 3));
  EXPECT_TRUE(pw_needs_rehash(low.c_str(), 4)) << "below the current cost";
  // A higher stored cost also asks for renewal, so lowering the setting moves existing hashes down
  // as well.
  EXPECT_TRUE(pw_needs_rehash(low.c_str(), 2)) << "any other cost";
  EXPECT_TRUE(pw_needs_rehash("$1$abcdefgh$N6Fd4YwgyhH1hE6lZ3WV8.", 3)) << "another method";
  EXPECT_TRUE(pw_needs_rehash(nullptr, 3));
}

TEST(Password, CostFromTheEnvironment) {
  struct Row {
    // Whole numbers from 1 to 11 are taken as they are; unset, empty, out-of-range or partly
    // numeric values such as "3x" fall back to 5.
    const char* value;
    int cost;
  } rows[] = {{nullptr, 5}, {"", 5}, {"1", 1}, {"11", 11}, {"0", 5}, {"12", 5}, {"3x", 5}, {"-2", 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "unset");
    if (row.value)
      setenv(PASSWORD_COST_ENV, row.value, 1);
    else
      unsetenv(PASSWORD_COST_ENV);
    EXPECT_EQ(pw_cost(), row.cost);
  }
  unsetenv(PASSWORD_COST_ENV);
}

TEST_F(ExprTest, PasswordBuiltIns) {
  // The cost must be set before the hash is made: h carries cost 2, and raising the variable to 3
  // further down makes the same h due for renewal.
  setenv(PASSWORD_COST_ENV, "2", 1);
  run.define("h", "password_hash('s3cret')");
  EXPECT_EQ(eval("password_verify('s3cret', h)").text, "True");
  EXPECT_EQ(eval("password_verify('s3cret!', h)").text, "False");
  EXPECT_EQ(eval("password_needs_rehash(h)").text, "False");
  EXPECT_EQ(eval("password_hash(null)").is_null, true);
  EXPECT_EQ(eval("password_verify(null, h)").text, "False");
  // A null on either side gives False and not null, so a script can branch on the result directly.
  EXPECT_EQ(eval("password_verify('s3cret', null)").text, "False");
  EXPECT_EQ(eval("password_needs_rehash(null)").text, "True");
  // This also shows that a number does not give null, since two nulls would both render as "" and
  // compare equal.
  EXPECT_NE(eval("password_hash(1234)").text, eval("password_hash(1234)").text) << "a number is hashed as its text";
  setenv(PASSWORD_COST_ENV, "3", 1);
  EXPECT_EQ(eval("password_needs_rehash(h)").text, "True");
  unsetenv(PASSWORD_COST_ENV);
}

}  // namespace
}  // namespace quib::testing
