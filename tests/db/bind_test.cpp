// Binding in place: result columns become read-only variables typed by the
// column's SQL type with text buffers of bounded size (long data is cut,
// never overrun), and script values go to the data source as parameters of
// their own type, a null as SQL NULL, an output written back into the
// variable only as far as its storage reaches.
#include <cstring>

#include "db_fixture.h"
#include "text/lex.h"
#include "values/value.h"

namespace quib::testing {
namespace {

class BindTest : public DbTest {
 protected:
  // Runs `sql` in a fresh query frame of `ctx` and fetches the first row;
  // the frame stays pushed so its column variables can be read.
  void query(DbContext& c, const std::string& sql) {
    RunContext* ctx = c.get();
    ASSERT_EQ(db_connect(ctx, text_dup(db_->connect_string().c_str())), 1) << c.log();
    ASSERT_EQ(run_push_frame(ctx, KW_SELECT, "query"), 1);
    ASSERT_EQ(db_alloc_statement(ctx), 1);
    ASSERT_EQ(db_execute(ctx, sql.c_str(), "query"), 1) << c.log();
    ASSERT_EQ(db_fetch(ctx), 1) << c.log();
  }
  static ScriptValue* column(RunContext* ctx, const char* name) {
    if (!ctx->scope->variables) return nullptr;
    auto* entry = static_cast<VariableEntry*>(sym_find(ctx->scope->variables, name));
    return entry ? &entry->value : nullptr;
  }
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST_P(BindTest, ColumnsBecomeTypedReadOnlyVariables) {
  db_->exec({std::string("create table t (i integer, s varchar(20), n numeric(8,2), d date, ts timestamp, "
                         "tm time, r real, big bigint, ni integer, b ") +
                 (pg() ? "boolean, bl bytea)" : maria() ? "boolean, bl blob)" : "bit, bl blob)"),
             std::string("insert into t values (42, 'abc', 1.5, '2020-01-02', '2020-01-02 03:04:05', '10:11:12', "
                         "2.5, 5, null, ") +
                 (pg() ? "true, '\\x0102ff')" : maria() ? "true, x'0102ff')" : "1, x'0102ff')")});
  struct Row {
    const char* name;
    uint16_t type;
    const char* text;
  };
  std::vector<Row> rows = {
      {"i", VT_INT, "42"},
      {"s", VT_TEXT, "abc"},
      {"n", VT_FLOAT, "1.5"},
      {"d", VT_DATE, "1/2/2020"},
      {"ts", VT_TIMESTAMP, "1/2/2020 03:04:05"},
      {"tm", VT_TIME, "10:11:12"},
      {"r", VT_FLOAT, "2.5"},
      {"big", VT_FLOAT, "5"},
      {"ni", VT_INT, ""},
      // Bytes as hexadecimal digits, in each driver's own form; the MariaDB
      // driver hands them over as they are.
      {"bl", VT_TEXT, pg() ? "0102ff" : maria() ? "\x01\x02\xff" : "x'0102ff'"},
  };
  // The PostgreSQL driver reports a boolean as a character column, the
  // MariaDB one as a tiny integer.
  rows.push_back(pg() ? Row{"b", VT_TEXT, "1"} : maria() ? Row{"b", VT_INT, "1"} : Row{"b", VT_BOOL, "True"});

  DbContext c;
  query(c, "select * from t");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptValue* v = column(c.get(), row.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, row.type);
    char buf[RENDER_BUF_SIZE];
    EXPECT_EQ(lower(val_render(v, buf)), lower(row.text));
    EXPECT_EQ(val_is_null(v), std::string(row.text).empty());
    auto* entry = static_cast<VariableEntry*>(sym_find(c.get()->scope->variables, row.name));
    EXPECT_EQ(entry->flags, VAR_READONLY);
  }
}

// Long data is cut to the column's buffer: the text ends at its NUL while
// the indicator may report the full length.
TEST_P(BindTest, LongTextIsCutToTheBuffer) {
  db_->exec({"create table t (s varchar(20), x text)",
             "insert into t values ('" + std::string(server() ? 20 : 25, 's') + "', '" + std::string(10000, 'x') + "')"});
  DbContext c;
  query(c, "select s, x from t");
  ScriptValue* s = column(c.get(), "s");
  ScriptValue* x = column(c.get(), "x");
  ASSERT_TRUE(s && x);
  EXPECT_EQ(strlen(s->payload.text), 20u) << "VARCHAR(20): 21 bytes with the NUL";
  // SQLite and MariaDB report a text column far above the largest buffer;
  // the PostgreSQL driver reports 8190 characters. The MariaDB driver fills
  // the whole buffer and leaves out the NUL: the text still ends within the
  // storage, never after it.
  EXPECT_EQ(strlen(x->payload.text), pg() ? 8190u : maria() ? TEXT_COLUMN_MAX : TEXT_COLUMN_MAX - 1);
  EXPECT_GE(x->indicator, static_cast<int64_t>(strlen(x->payload.text)));
}

TEST_P(BindTest, ColumnNames) {
  DbContext c;
  query(c, "select 1 as id, 2 as id, 3 as \"   \", 4 as abcdefghijklmnopqrstuvwxyz0123456789");
  RunContext* ctx = c.get();
  ASSERT_NE(column(ctx, "id"), nullptr);
  EXPECT_EQ(column(ctx, "id")->payload.integer, 1) << "of two columns named id, the first";
  ASSERT_NE(column(ctx, "column_3"), nullptr) << "a blank name becomes column_N";
  EXPECT_EQ(column(ctx, "column_3")->payload.integer, 3);
  EXPECT_EQ(column(ctx, "column_2"), nullptr);
  EXPECT_EQ(column(ctx, "abcdefghijklmnopqrstuvwxyz0123456789"), nullptr) << "a name over 31 characters";
}

// Each value type binds as its own SQL type; the indicator takes the
// length, a null keeps -1 and arrives as SQL NULL.
TEST_P(BindTest, ParametersOfEveryType) {
  db_->exec({std::string("create table p (k integer, i integer, f float, s varchar(20), d date, tm time, "
                         "ts timestamp, b ") +
             (server() ? "boolean)" : "bit)")});
  ScriptValue v[7];
  for (ScriptValue& x : v) x = ScriptValue{};
  v[0].type = VT_INT, v[0].payload.integer = 42;
  v[1].type = VT_FLOAT, v[1].payload.real = 2.5;
  char text[] = "abc";
  v[2].type = VT_TEXT_REF, v[2].payload.text = text;
  v[3].type = VT_DATE, v[3].payload.date = {2020, 1, 2};
  v[4].type = VT_TIME, v[4].payload.time = {10, 11, 12};
  v[5].type = VT_TIMESTAMP, v[5].payload.timestamp = {2020, 1, 2, 3, 4, 5, 0};
  v[6].type = VT_BOOL, v[6].payload.boolean = 1;
  const int64_t lengths[7] = {4, 8, 3, 6, 6, 16, 2};

  for (int null_row = 0; null_row < 2; ++null_row) {
    SCOPED_TRACE(null_row ? "nulls" : "values");
    DbContext c;
    RunContext* ctx = c.get();
    ASSERT_EQ(db_connect(ctx, text_dup(db_->connect_string().c_str())), 1);
    ASSERT_EQ(db_alloc_statement(ctx), 1);
    for (int i = 0; i < 7; ++i) {
      v[i].indicator = null_row ? -1 : 0;
      db_bind_parameter(ctx, i + 1, &v[i], SQL_PARAM_INPUT, 0);
      EXPECT_EQ(v[i].indicator, null_row ? -1 : lengths[i]) << i;
    }
    std::string sql = "insert into p values (" + std::to_string(null_row) + ", ?, ?, ?, ?, ?, ?, ?)";
    EXPECT_EQ(db_execute(ctx, sql.c_str(), nullptr), 1) << c.log();
    EXPECT_EQ(db_row_count(ctx), 1);
    db_free_statement(ctx);
  }
  struct Row {
    const char* column;
    const char* value;
  };
  const Row rows[] = {{"i", "42"}, {"f", "2.5"}, {"s", "abc"}, {"d", "2020-01-02"},
                      {"tm", "10:11:12"}, {"ts", "2020-01-02 03:04:05"}, {"b", "1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.column);
    std::string got = db_->scalar(std::string("select ") + row.column + " from p where k = 0");
    EXPECT_EQ(got.substr(0, strlen(row.value)), row.value);
    EXPECT_EQ(db_->scalar(std::string("select ") + row.column + " from p where k = 1"), "NULL");
  }
}

TEST_P(BindTest, ColumnVariablesAreReadOnly) {
  RunOutput out = run(std::string(CONNECT) + "{select 'a' as c}{set c = \"x\"}{c}{end}");
  EXPECT_EQ(out.page, "a");
  EXPECT_NE(out.log.find("Variable is Readonly : c"), std::string::npos) << out.log;
}

// Output parameters of a function call (the PostgreSQL driver supports the
// call escape with a return value). A text output fills the storage the
// variable has: a requested size grows it first.
TEST_P(BindTest, OutputParametersAreWrittenWithinTheirStorage) {
  if (!pg()) GTEST_SKIP() << "SQLite has no stored functions";
  db_->exec({"create function twice(x integer) returns integer as 'select x * 2' language sql",
             "create function greet(n text) returns text as $$select 'hello ' || n$$ language sql"});
  struct Row {
    std::string script;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{var x = 21, r = 0}{:r = execute twice(:x{i})}{end}{r}|{error}", "42|False", "an integer result"},
      {"{var s = \"ab\"}{:s{o 100} = execute greet(:n{i})}{end}{s}", "hello world", "the size grows the text"},
      {"{var s = \"ab\"}{:s = execute greet(:n{i})}{end}{s}", "he", "no size: the text's own storage"},
      {"{var string s}{:s{o 40} = execute greet(:n{i})}{end}{s}", "hello world", "a null text gets storage"},
      {"{select 'ab' as c}{:c = execute greet(:n{i})}{end}{c}{end}", "ab", "a column is never an output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = run(std::string(CONNECT) + "{var n = \"world\"}" + row.script);
    EXPECT_EQ(out.page, row.page) << out.log;
  }
}

// A variable marked more than once in one statement: growing its text for a
// later marker must not leave an earlier binding on freed or shrunk storage.
TEST_P(BindTest, AVariableMarkedTwiceKeepsOneValidStorage) {
  struct Row {
    const char* markers;
    const char* why;
  };
  const Row rows[] = {
      {"cast(:s{io 10} as varchar(9)) || cast(:s{io 300} as varchar(9))", "the second size moves the storage"},
      {"cast(:s{io 300} as varchar(9)) || cast(:s{io 10} as varchar(9))", "a smaller second size never shrinks it"},
      {"cast(:s as varchar(9)) || cast(:s{io 300} as varchar(9))", "growth after a plain marker"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::string markers = row.markers;
    if (maria()) {  // the same in MariaDB's dialect
      markers = "concat(" + replace_all(replace_all(markers, " || ", ", "), "varchar(9)", "char(9)") + ")";
    }
    RunOutput out = run(std::string(CONNECT) + "{var s = \"ab\"}{select " + markers + " as v}[{v}]{end}[{s}]");
    EXPECT_EQ(out.page, "[abab][ab]") << out.log;
  }
}

// A result column passed to a nested query with a size is bound as it is:
// its text buffer is where the outer statement writes every later row, so
// it must neither move nor be written.
TEST_P(BindTest, AColumnMarkedWithASizeKeepsItsBuffer) {
  db_->exec({"create table emp (id integer, name varchar(20))",
             "insert into emp values (1, 'ann')", "insert into emp values (2, 'bob')",
             "insert into emp values (3, 'cy')"});
  for (const char* marker : {":name{i 100}", ":name{o 100}", ":name{io 100}"}) {
    SCOPED_TRACE(marker);
    RunOutput out = run(std::string(CONNECT) + "{select name from emp order by id}{select count(*) as n from emp where name = " +
                        marker + "}{name}={n};{end}{end}");
    EXPECT_EQ(out.page, "ann=1;bob=1;cy=1;") << out.log;
  }
}

QUIB_DB_BACKENDS(BindTest);

}  // namespace
}  // namespace quib::testing
