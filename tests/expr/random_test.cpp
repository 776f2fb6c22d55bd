// Random tokens: the text's length for each size, its alphabet, the
// encoding against known bytes, no repeats over many tokens, the script
// built-in's argument rules, and the constant-time comparison.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "expr/lib_random.h"
#include "tests/expr/expr_fixture.h"

namespace quib::testing {
namespace {

// Tests the token maker from its encoder up to the script built-in, plus the comparison of tokens.
// This helper accepts the 64 characters of unpadded URL-style base64 and is shared by the C++ and
// script tests. It is true for an empty string, so its callers check the length as well.
bool url_safe(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

TEST(RandomToken, LengthAndAlphabetForEachSize) {
  // Each character carries 6 bits, rounded up: 16 bytes are 128 bits, 21 characters hold 126 of
  // them, and a 22nd takes the last 2.
  struct Row {
    size_t bytes;
    size_t length;
    const char* why;
  } rows[] = {
      {1, 2, "one byte: two characters, no padding"},
      {2, 3, "two bytes: three characters"},
      {3, 4, "a whole group"},
      {16, 22, "the default: 128 bits"},
      {32, 43, "a session id"},
      {255, 340, "just below the stack buffer"},
      {256, 342, "the stack buffer's size"},
      {257, 343, "one past it: taken from the heap"},
      {RANDOM_TOKEN_MAX_BYTES, 8192, "the largest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(rnd_text_length(row.bytes), row.length);
    // The extra place is for the terminator. The filler '?' is outside the alphabet, and if no
    // terminator were written, strlen would count one character too many.
    std::string out(row.length + 1, '?');
    ASSERT_TRUE(rnd_token(row.bytes, out.data()));
    ASSERT_EQ(strlen(out.c_str()), row.length);
    // Drops the written terminator, which url_safe would refuse as a character.
    out.resize(row.length);
    EXPECT_TRUE(url_safe(out)) << out;
  }
}

TEST(RandomToken, EncodingOfKnownBytes) {
  struct Row {
    // A std::string with an explicit length can hold the three zero bytes; a plain literal would
    // end at the first.
    std::string bytes;
    const char* text;
  } rows[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff", "-_8"},          // the two characters that differ from plain base64
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Row& row : rows) {
    char out[16];
    rnd_encode(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), out);
    EXPECT_STREQ(out, row.text);
  }
}

TEST(RandomToken, NoRepeatsOverAHundredThousand) {
  std::unordered_set<std::string> seen;
  char out[32];
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(rnd_token(16, out));
    ASSERT_TRUE(seen.insert(out).second) << "repeated after " << i << " tokens: " << out;
  }
  // Every character of the alphabet turns up, and each about equally often.
  std::unordered_map<char, long> counts;
  for (const std::string& s : seen)
    for (size_t i = 0; i + 1 < s.size(); ++i) ++counts[s[i]];  // the last character carries 2 bits only
  EXPECT_EQ(counts.size(), 64u);
  // The 21 full characters of each token give 2,100,000 draws, so each letter is expected about
  // 32,812 times. The 5% margin of about 1,640 is some nine standard deviations, so chance alone
  // will hardly fail the test.
  for (auto& [c, n] : counts) EXPECT_NEAR(n, 100000.0 * 21 / 64, 100000.0 * 21 / 64 * 0.05) << c;
}

TEST_F(ExprTest, RandomTokenBuiltIn) {
  // A size that cannot be used gives null without a report, while a surplus argument is reported
  // as an error.
  struct Row {
    const char* expr;
    int length;  // -1: null
    const char* why;
  } rows[] = {
      {"random_token()", 22, "16 bytes by default"},
      {"random_token(32)", 43, "a size"},
      {"random_token('24')", 32, "a size as text"},
      {"random_token(6144)", 8192, "the largest"},
      {"random_token(6145)", -1, "past the largest"},
      {"random_token(0)", -1, "nothing to make"},
      {"random_token(-1)", -1, "negative"},
      {"random_token('x')", -1, "not a number"},
      {"random_token(1.5)", -1, "not whole"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Outcome o = eval(row.expr);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors, 0u);
    if (row.length < 0) {
      EXPECT_TRUE(o.is_null) << o.text;
    } else {
      EXPECT_EQ(o.text.size(), static_cast<size_t>(row.length));
      EXPECT_TRUE(url_safe(o.text));
    }
  }
  EXPECT_NE(eval("random_token()").text, eval("random_token()").text);
  EXPECT_EQ(eval("random_token(1, 2)").errors, 1u) << "too many arguments";
}

// Differences at the first and last character and in length both ways must all be found. Two nulls
// are unequal, so a missing token does not match another missing one. Only the answers are tested,
// not the timing.
TEST(RandomToken, ConstantTimeEquality) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"abc", "abc", true}, {"", "", true},      {"abc", "abd", false}, {"abc", "ab", false},
      {"ab", "abc", false}, {"", "a", false},     {"a", "", false},      {"xbc", "abc", false},
      {nullptr, "a", false}, {"a", nullptr, false}, {nullptr, nullptr, false},
  };
  for (const Row& row : rows) {
    // A std::string must not be built from a null pointer, so the null rows are given a name for
    // the trace.
    SCOPED_TRACE(std::string(row.a ? row.a : "null") + " / " + (row.b ? row.b : "null"));
    EXPECT_EQ(rnd_equal(row.a, row.b), row.equal);
  }
}

}  // namespace
}  // namespace quib::testing
