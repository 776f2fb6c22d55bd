// The header statements' checks: which names and values may become a header
// line. A value from a request must never split the response.
#include <gtest/gtest.h>

#include "expr/lib_http.h"

namespace quib {
namespace {

TEST(HeaderLine, NamesAreTokensAndValuesHoldNoLineBreak) {
  struct Row {
    const char* text;
    bool name_ok;
    bool value_ok;
    const char* why;
  } rows[] = {
      {"Set-Cookie", true, true, "an ordinary name"},
      {"X_a.b~1!#$%&'*+^`|", true, true, "every token character"},
      {"", false, true, "an empty name; an empty value is fine"},
      {"Bad Name", false, true, "a blank is no token character"},
      {"Name:", false, true, "a colon would end the name"},
      {"a\r\nSet-Cookie: x=1", false, false, "CR LF: response splitting"},
      {"a\nb", false, false, "a bare line feed"},
      {"a\rb", false, false, "a bare carriage return"},
      {"a\tb", false, true, "a tab may stand in a value"},
      {"a\x7f", false, false, "DEL"},
      {"\x01", false, false, "other control characters"},
      {"caf\xc3\xa9", false, true, "UTF-8 bytes in a value only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(lib_header_name_ok(row.text), row.name_ok);
    EXPECT_EQ(lib_header_value_ok(row.text), row.value_ok);
  }
  EXPECT_FALSE(lib_header_name_ok(nullptr));
  EXPECT_FALSE(lib_header_value_ok(nullptr)) << "a null value is refused";
}

}  // namespace
}  // namespace quib
