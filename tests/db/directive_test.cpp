// The SQL directives: the SQL text assembled from the directive (markers,
// the call escape, quoted identifiers, pieces joined with blanks), the row
// loop of query blocks, the status values rows/empty/error, skipped regions,
// request values kept out of SQL text, and the catalog pseudo-queries.
#include "db_fixture.h"

namespace quib::testing {
namespace {

const char* const EMPLOYEE_TABLE =
    "create table emp (id integer primary key, name varchar(20), dept integer, pay numeric(8,2))";
const std::vector<std::string> EMPLOYEES = {
    "insert into emp values (1, 'ann', 7, 100)",
    "insert into emp values (2, 'bob', 7, 200)",
    "insert into emp values (3, 'cy', 8, 300)",
};

class DirectiveTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    db_->exec({EMPLOYEE_TABLE});
    db_->exec(EMPLOYEES);
  }
  // The page of `body` run after connecting.
  RunOutput page(const std::string& body, const std::string& request = "") {
    return run(std::string(CONNECT) + body, request);
  }
};

// The text that reaches the data source, seen in the log line of a statement
// that fails (its table does not exist): the script's text with "?" for each
// marker, never a value.
TEST_P(DirectiveTest, AssemblesTheSqlText) {
  struct Row {
    std::string directive;
    std::string sql;
    const char* why;
  };
  std::vector<Row> rows = {
      {"{select * from nosuch where id = :id}{end}", "select * from nosuch where id =  ? ",
       "a marker: blanks from the joins around the '?'"},
      {"{select *\n  from nosuch\n where id = :id{i}}{end}", "select *   from nosuch  where id =  ? ",
       "line ends become blanks; direction braces vanish"},
      {"{select * from nosuch where x = :s{o 10 + 5} and y = 1}{end}", "select * from nosuch where x =  ? and y = 1",
       "a size expression"},
      {"{select * from nosuch where x = :id{fn} }{end}", "select * from nosuch where x =  ?{ fn} ",
       "braces that hold no direction stay"},
      {"{execute nosuch(:id, :pay{o})}{end}", " {  call  nosuch( ? ,  ? ) } ", "the call escape"},
      {"{:r = execute nosuch(:id)}{end}", " {  ? =  call  nosuch( ? ) } ", "a call with a return value"},
      {"{select `order date` from nosuch}{end}", "select  \"order date\"  from nosuch", "a quoted identifier"},
      {"{select `a\"b` from nosuch}{end}", "select  \"a\"\"b\"  from nosuch", "a quote inside is doubled"},
      {"{select * from nosuch where n = 'it''s :id' and t = 10:30:00}{end}",
       "select * from nosuch where n = 'it''s :id' and t = 10:30:00", "literals stay as written"},
      {"{delete from nosuch where id = :missing}", "delete from nosuch where id =  ? ",
       "an undefined variable is bound as null"},
  };
  if (maria()) {  // its identifier quote is the backquote
    rows[6].sql = "select  `order date`  from nosuch";
    rows[7].sql = "select  `a\"b`  from nosuch";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = page("{var id = 7, pay = 0, r = 0, s = \"ab\"}" + row.directive + "[{error}]");
    out.log = "\n" + out.log;
    EXPECT_EQ(out.page, "[True]");
    EXPECT_NE(out.log.find("\nPrepare(" + row.sql + ") fails(-1)\n"), std::string::npos) << out.log;
  }
}

// "execute" followed by no catalog name is an ordinary call: the token after
// it is still read as part of the statement, here the directive's brace, so
// the statement ends there and the page goes on.
TEST_P(DirectiveTest, ExecuteWithoutAProcedureEndsAtItsBrace) {
  RunOutput out = page("{execute}{end}after");
  EXPECT_EQ(out.page, "after") << out.log;
}

TEST_P(DirectiveTest, QueryBlockWritesTheBodyOncePerRow) {
  struct Row {
    std::string script;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{var d = 7}{select name, pay from emp where dept = :d order by id}<li>{name} {pay}{end}|{rows}|{empty}",
       server() ? "<li>ann 100.00<li>bob 200.00|-1|False" : "<li>ann 100<li>bob 200|-1|False",
       "a bound parameter, two rows; a numeric(8,2) with the digits the data source keeps"},
      {"{var d = 99}{select name from emp where dept = :d}<li>{name}{end}|{rows}|{empty}|{error}", "|-1|True|False",
       "no row: the body is skipped"},
      {"{select name from nosuch}<li>{name}{end}|{rows}|{empty}|{error}", "|-1||True",
       "a failed query: empty is null"},
      {"{select name from emp order by id}{name};{break}{end}", "ann;", "break ends the rows"},
      {"{q: select id, name from emp order by id}{q.id}={name};{end}", "1=ann;2=bob;3=cy;", "a named query"},
      {"{select id as a from emp where dept = 7 order by id}{select name from emp where id = :a}{a}:{name};{end}{end}",
       "1:ann;2:bob;", "a nested query on the outer row's column"},
      {"{select id from emp order by id}{var k = id * 10}{k},{end}", "10,20,30,", "body variables per row"},
      {"{select name from emp order by id}[{name}]", "[ann][bob]\n[cy]\n",
       "no end: the rest of the script is the body (each replay ends with the recording's final line end)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = page(row.script);
    EXPECT_EQ(out.page, row.page) << out.log;
  }
}

TEST_P(DirectiveTest, DataStatementsSetRowsAndEmpty) {
  struct Row {
    std::string statement;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{update emp set pay = pay + 1 where dept = :d}", "2|False|False", "two rows changed"},
      {"{update emp set pay = pay + 1 where dept = 99}", "0|True|False", "no row changed"},
      {"{delete from emp where id = 3}", "1|False|False", "one row deleted"},
      {"{delete from emp where id = 42}", "0|True|False", "nothing to delete"},
      {"{insert into emp (id, name, dept, pay) values (4, 'dee', :d, 1)}", "1|False|False", "one row inserted"},
      {"{insert into emp (id) values (1)}", "-1||True", "a constraint fails"},
      {"{update emp set nosuch = 1}", "-1||True", "bad SQL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    db_->exec({"delete from emp"});
    db_->exec(EMPLOYEES);
    RunOutput out = page("{var d = 7}" + row.statement + "{rows}|{empty}|{error}");
    EXPECT_EQ(out.page, row.page) << out.log;
  }
}

// Nothing in a region that does not run reaches the data source, and the
// status values stay as they were.
TEST_P(DirectiveTest, SkippedRegionTouchesNothing) {
  RunOutput out = page(
      "{if false}{update emp set pay = 0}{delete from emp}{select * from emp}x{end}"
      "{execute tables(,,'%')}t{end}{end}[{rows}|{empty}|{error}]");
  EXPECT_EQ(out.page, "[||False]");
  EXPECT_EQ(out.log, "");
  EXPECT_EQ(db_->scalar("select count(*) from emp"), "3");
  EXPECT_EQ(db_->scalar("select sum(id) from emp where pay > 0"), "6");
}

// A request value reaches the data source only as a bound parameter: quotes
// and SQL in it are stored literally and run nothing.
TEST_P(DirectiveTest, RequestValuesAreBoundNeverPasted) {
  const std::string hostile = "a';delete from emp;\"";  // 20 characters: fits the column
  RunOutput out = page(
      "{input s}{insert into emp (id, name, dept, pay) values (9, :s, 1, 1)}{error}|"
      "{select name from emp where name = :s}{name}{end}",
      "s=a%27%3Bdelete+from+emp%3B%22");
  EXPECT_EQ(out.page, "False|" + hostile) << out.log;
  EXPECT_EQ(db_->scalar("select count(*) from emp"), "4");
  EXPECT_EQ(db_->scalar("select name from emp where id = 9"), hostile);
}

TEST_P(DirectiveTest, CatalogPseudoQueries) {
  struct Row {
    std::string script;
    std::string page;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"{execute tables(,,'emp')}[{TABLE_NAME}]{end}|{rows}|{error}", "[emp]|-1|False", "tables by name"},
      {"{var tab = \"emp\"}{execute columns(,,:tab)}{COLUMN_NAME},{end}", "id,name,dept,pay,",
       "columns of a table named by a variable"},
      {"{execute primarykeys(,,'emp')}{COLUMN_NAME}{end}", "id", "the primary key"},
      {"{execute tables(,,'nosuch%')}[{TABLE_NAME}]{end}{empty}", "True", "no table matches"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RunOutput out = page(row.script);
    EXPECT_EQ(out.page, row.page) << out.log;
    EXPECT_EQ(out.log, "");
  }
}

// A catalog query without a catalog looks in the current database only,
// whatever else the server holds (MariaDB's driver alone would search every
// database); a catalog given by name, or '%' for all, is still searched on
// MariaDB.
TEST_P(DirectiveTest, CatalogOmittedMeansTheCurrentDatabase) {
  if (!server()) GTEST_SKIP() << "one database per SQLite file";
  Database other(GetParam());
  ASSERT_TRUE(other.available()) << other.reason();
  other.exec({"create table emp_elsewhere (id integer primary key, boss integer)",
              "create table emp (elsewhere integer)"});
  RunOutput out = page("{execute tables(,,'emp%')}[{TABLE_NAME}]{end} {execute columns(,,'emp')}{COLUMN_NAME},{end}");
  EXPECT_EQ(out.page, "[emp] id,name,dept,pay,") << out.log;
  EXPECT_EQ(out.log, "");
  if (maria()) {
    out = page("{execute tables('" + other.name() + "',,'emp%')}[{TABLE_NAME}]{end}");
    EXPECT_EQ(out.page, "[emp][emp_elsewhere]") << out.log;
    out = page("{execute tables('%',,'emp_else%')}[{TABLE_CAT}.{TABLE_NAME}]{end}");
    EXPECT_NE(out.page.find("[" + other.name() + ".emp_elsewhere]"), std::string::npos)
        << "'%' searches every database: " << out.page << out.log;
  }
}

// Without a connection a catalog query fails silently.
TEST(CatalogWithoutConnection, SetsErrorAndLogsNothing) {
  RunOutput out = run_script_text("{execute tables(,,'%')}x{end}[{error}]", "");
  EXPECT_EQ(out.page, "[True]");
  EXPECT_EQ(out.log, "");
  EXPECT_EQ(out.errors, 0u);
}

QUIB_DB_BACKENDS(DirectiveTest);

}  // namespace
}  // namespace quib::testing
