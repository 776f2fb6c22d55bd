// Request decoding: pair strings into the request table, escapes, the
// image-button suffixes, encoded assignments, repeated names, and the
// confinement of script names chosen by the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/request.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {
namespace {

// The texts a request variable holds: one for a scalar, all for an array.
std::vector<std::string> texts_of(SymbolTable* table, const char* name) {
  std::vector<std::string> out;
  // The cast holds only for tables made with VARIABLE_PAYLOAD, as both kinds of caller here make
  // them.
  auto* e = static_cast<VariableEntry*>(sym_find(table, name));
  // An absent name gives an empty list, which differs from a variable holding empty text: that
  // gives one empty string.
  if (!e) return out;
  // A negative indicator marks a null, so the text pointer is read only when the indicator is zero
  // or more.
  auto add = [&](const ScriptValue& v) { out.push_back(v.indicator < 0 ? "<null>" : v.payload.text); };
  if (e->value.type == VT_ARRAY) {
    // For an array the same indicator field is the element count, not a null mark.
    for (int64_t i = 0; i < e->value.indicator; ++i) add(e->value.payload.elements[i]);
  } else {
    add(e->value);
  }
  return out;
}

struct Decoded {
  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  explicit Decoded(const char* text) {
    // The parser takes writable text, so it gets a copy. The copy is gone when the constructor
    // returns, and the tests read the table after that, so the table's texts must not point into
    // it.
    std::string copy = text;
    req_parse_pairs(table, copy.data());
  }
  ~Decoded() { sym_destroy_variables(&table); }
};

TEST(RequestDecode, PairsEscapesAndArrays) {
  struct Row {
    const char* request;
    const char* name;
    // An empty list here means the name must be missing from the table.
    std::vector<std::string> values;
    const char* why;
  } rows[] = {
      {"a=1&b=2+3&z=%41%2b", "a", {"1"}, "plain pair"},
      {"a=1&b=2+3&z=%41%2b", "b", {"2 3"}, "plus is a blank"},
      {"a=1&b=2+3&z=%41%2b", "z", {"A+"}, "an encoded plus stays a plus"},
      {"x=1&x=2", "x", {"1", "2"}, "a repeated name becomes an array in arrival order"},
      {"go.x=10&go.y=7", "go", {"10", "7"}, "image-button suffixes are cut"},
      {".x=1", ".x", {"1"}, "a name of exactly .x is kept"},
      {"page%3Dnext.qib.x=5", "page", {"next.qib"}, "an encoded assignment is decoded again"},
      {"a=b=c", "a", {"b=c"}, "further = stay in the value"},
      {"=v", "", {"v"}, "an empty name is a name"},
      {"p=%4&q=%zz&r=%2541", "p", {"%4"}, "a short escape stays"},
      {"p=%4&q=%zz&r=%2541", "q", {"%zz"}, "a bad escape stays"},
      {"p=%4&q=%zz&r=%2541", "r", {"%41"}, "decoded once only"},
      {"a=x%00y", "a", {"x"}, "an escaped NUL ends the value"},
      {"noequals&&b=1", "noequals", {}, "a pair without = adds nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Decoded d(row.request);
    EXPECT_EQ(texts_of(d.table, row.name), row.values);
  }
}

TEST(RequestDecode, EncodedAssignmentDropsItsOwnValue) {
  Decoded d("page%3Dnext.qib=Go");
  EXPECT_EQ(texts_of(d.table, "page"), std::vector<std::string>{"next.qib"});
  // The decoded name must not also be stored whole as a variable of its own.
  EXPECT_EQ(sym_find(d.table, "page=next.qib"), nullptr);
}

// Builds a name nested `levels` deep around the assignment v=1: each level
// re-encodes the text of the level inside it.
std::string nested_name(int levels) {
  auto encode = [](const std::string& text) {
    std::string out;
    // The percent sign is escaped too, so that one decoding undoes exactly one level: %3D becomes
    // %253D, which decodes back to %3D and not to =.
    for (char c : text) out += c == '%' ? "%25" : (c == '=' ? "%3D" : (c == '&' ? "%26" : std::string(1, c)));
    return out;
  };
  std::string name = encode("v=1");
  // Two levels give v%253D1%3Dy. Decoding that yields v%3D1=y, whose name decodes again to v=1,
  // and the y is dropped. Each level adds one percent sign and lengthens the earlier ones by two
  // characters, so the text grows with the square of the levels.
  for (int level = 1; level < levels; ++level) name = encode(name + "=y");
  return name;
}

TEST(RequestDecode, EncodedNamesNestAtMostToTheCap) {
  struct Row {
    int levels;
    bool arrives;
    const char* why;
  } rows[] = {
      {1, true, "one level: page%3Dnext.qib=Go"},
      {MAX_NAME_NESTING, true, "the deepest level decoded"},
      {MAX_NAME_NESTING + 1, false, "one level past the cap: dropped and counted"},
      {300, false, "hundreds of levels (cubic time uncapped): dropped, no deep recursion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::string text = nested_name(row.levels) + "=x&after=2";
    SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
    RequestNotes notes{};
    req_parse_pairs(table, text.data(), &notes);
    EXPECT_EQ(texts_of(table, "v"), row.arrives ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    // A name nested too deeply counts once, however many levels it has.
    EXPECT_EQ(notes.nesting_dropped, row.arrives ? 0u : 1u);
    EXPECT_EQ(texts_of(table, "after"), std::vector<std::string>{"2"}) << "the pairs after it still arrive";
    sym_destroy_variables(&table);
  }
}

TEST(RequestDecode, LongValuesArriveWhole) {
  std::string value(100000, 'q');
  // None of these percent signs starts a valid escape: each is followed by another one, and the
  // last by "en", where n is no hex digit.
  std::string text = "a=1&big=" + value + "&z=" + std::string(300, '%') + "end";
  Decoded d(text.c_str());
  EXPECT_EQ(texts_of(d.table, "big"), std::vector<std::string>{value});
  EXPECT_EQ(texts_of(d.table, "z"), std::vector<std::string>{std::string(300, '%') + "end"});
}

TEST(RequestUnescape, HexDigits) {
  EXPECT_EQ(req_hex_digit('0'), 0);
  EXPECT_EQ(req_hex_digit('9'), 9);
  EXPECT_EQ(req_hex_digit('a'), 10);
  EXPECT_EQ(req_hex_digit('F'), 15);
  EXPECT_EQ(req_hex_digit('g'), -1);
  EXPECT_EQ(req_hex_digit(0xC3), -1);
  // An array rather than a literal, because the argument must be writable. The final percent sign
  // has no digits after it and stays.
  char text[] = "%41%";
  EXPECT_STREQ(req_unescape(text), "A%");
}

// Two dots are refused only as a whole path segment, so a..b.qib passes, while a/.. fails although
// it leads back to the working directory itself.
TEST(RequestScriptName, ConfinedToTheWorkingDirectory) {
  struct Row {
    const char* name;
    bool safe;
  } rows[] = {
      {"report.qib", true},   {"reports/q1.qib", true}, {"a..b.qib", true},  {"..hidden.qib", true},
      {"/etc/passwd", false}, {"../x.qib", false},      {"a/../../x", false}, {"a/..", false},
      {"..", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(req_script_name_safe(row.name), row.safe);
  }
}

}  // namespace
}  // namespace quib
