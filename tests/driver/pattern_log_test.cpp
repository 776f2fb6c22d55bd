// The pattern library's log lines, written through base/pattern_log.cpp in
// place of the C++ runtime's string stream: a bad pattern compiled with
// logging on writes the library's whole line to standard error (its file
// and line, the pattern, the reason), numbers included, and the library
// goes on working after it.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Standard error while `body` runs.
template <typename Body>
std::string stderr_of(Body body) {
  std::fflush(stderr);
  FILE* capture = tmpfile();
  int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  rewind(capture);
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, capture)) > 0;) text.append(buf, n);
  fclose(capture);
  return text;
}

TEST(PatternLog, TheLibrarysLinesReadAsTheyWould) {
  const struct {
    const char* pattern;
    const char* reason;
  } bad[] = {
      {"a(b", "missing ): a(b"},
      {"x{2,1}", "invalid repetition size: {2,1}"},
      {"[z-a]", "invalid character class range: z-a"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.pattern);
    std::string log = stderr_of([&] {
      RE2::Options options;
      options.set_log_errors(true);
      RE2 re(row.pattern, options);
      EXPECT_FALSE(re.ok());
    });
    // "re2/re2.cc:NNN: Error parsing 'PATTERN': REASON\n"
    std::string expected = std::string("Error parsing '") + row.pattern + "': " + row.reason + "\n";
    ASSERT_GE(log.size(), expected.size()) << log;
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << log;
    size_t colon = log.find(".cc:");
    ASSERT_NE(colon, std::string::npos) << log;
    EXPECT_GT(std::stoi(log.substr(colon + 4)), 0) << "the line number is written";
  }
  // Quiet when asked, and matching works after the lines above.
  EXPECT_EQ(stderr_of([] {
              RE2::Options options;
              options.set_log_errors(false);
              RE2 re("a(b", options);
              EXPECT_FALSE(re.ok());
            }),
            "");
  std::string word;
  EXPECT_TRUE(RE2::FullMatch("hello world", "(\\w+) world", &word));
  EXPECT_EQ(word, "hello");
}

}  // namespace
