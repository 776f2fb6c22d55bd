// Database numbers are never cut, rounded or wrapped: integers beyond the
// 32-bit script integers, bigint, numeric and decimal columns keep every
// digit when written into the page and when passed on as markers, on every
// backend.
#include "db_fixture.h"

namespace quib::testing {
namespace {

class NumbersTest : public DbTest {};

TEST_P(NumbersTest, ColumnsKeepEveryDigit) {
  struct Row {
    std::string select;  // the expression of one column named n
    std::string page;
    const char* why;
  };
  std::vector<Row> rows = {
      {"3000000000", "3000000000", "beyond 2^31 (SQLite reports an integer column): never wrapped"},
      {"2147483647", "2147483647", "the largest script integer"},
      {"-2147483648", "-2147483648", "the smallest"},
      {"-2147483649", "-2147483649", "one below it"},
      {"9223372036854775807", "9223372036854775807", "the largest 64-bit integer"},
      {maria() ? "cast(3000000000 as signed)" : "cast(3000000000 as bigint)", "3000000000", "a bigint"},
      {"null", "", "a null"},
  };
  if (server()) {
    rows.push_back({"cast(123456.78 as decimal(10,2))", "123456.78", "a decimal keeps its cents"});
    rows.push_back({"cast(12345678901234567890.12 as decimal(24,2))", "12345678901234567890.12",
                    "more digits than a double holds"});
    rows.push_back({"cast(-0.5 as decimal(4,3))", "-0.500", "a negative fraction with its scale"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run(std::string(CONNECT) + "{select " + row.select + " as n}[{n}]{end}");
    EXPECT_EQ(out.page, "[" + row.page + "]") << out.log;
    EXPECT_EQ(out.log, "");
  }
}

// Stored values come back exactly, and a column passed on as a marker finds
// its own row again.
TEST_P(NumbersTest, ExactValuesRoundTripThroughMarkers) {
  db_->exec({server() ? "create table acct (id bigint, amount decimal(20,2))"
                      : "create table acct (id integer, amount text)",
             "insert into acct values (3000000001, '123456789012345.67')",
             "insert into acct values (3000000002, '0.10')"});
  RunOutput out = run(std::string(CONNECT) +
                      "{select id, amount from acct order by id}{id}={amount};"
                      "{select count(*) as c from acct where id = :id and amount = :amount}{c}{end};{end}");
  EXPECT_EQ(out.page, "3000000001=123456789012345.67;1;3000000002=0.10;1;") << out.log;
}

// Exact numbers compare as numbers, never as their texts: "99.5" < 100.
TEST_P(NumbersTest, ExactValuesCompareAsNumbers) {
  const std::string decimal = "decimal(5,1)";
  struct Row {
    std::string script;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{select cast(99.5 as " + decimal + ") as n}{if n < 100}lt{else}ge{end}{end}", "lt", "below 100"},
      {"{select 3000000000 as n}{if n > 2147483647}gt{end}{end}", "gt", "beyond the script integers"},
      {"{select cast(1.50 as decimal(4,2)) as n}{if n = 1.5}eq{end}{end}", "eq", "equal to a float of that value"},
      {"{select cast(2.25 as decimal(4,2)) as n}{n + 1}|{n * 2}{end}", server() ? "3.25|4.50" : "3.25|4.5",
       "exact arithmetic keeps the scale"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run(std::string(CONNECT) + row.script);
    EXPECT_EQ(out.page, row.page) << out.log;
  }
}

QUIB_DB_BACKENDS(NumbersTest);

}  // namespace
}  // namespace quib::testing
