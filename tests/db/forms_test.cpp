// The database's named forms: {sql ...}...{end} sending any statement text
// (its body once per returned row, never without rows), transaction blocks
// with commit, rollback and nested savepoints, and last_insert_id(). Each
// runs on every backend; rows that need one data source's dialect say so.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "db_fixture.h"

extern char** environ;

namespace quib::testing {
namespace {

// The primary key matters to the tests: inserting id 1 again is how the transaction scripts make a
// statement fail on purpose, while name, dept and pay may stay null in the short inserts.
const char* const EMPLOYEE_TABLE =
    "create table emp (id integer primary key, name varchar(20), dept integer, pay numeric(8,2))";
// The expected results lean on these exact rows: the ids sum to 6, so an untouched table reads
// "3:6" in names(), and two of the three rows are in dept 7.
const std::vector<std::string> EMPLOYEES = {
    "insert into emp values (1, 'ann', 7, 100)",
    "insert into emp values (2, 'bob', 7, 200)",
    "insert into emp values (3, 'cy', 8, 300)",
};

struct Row {
    std::string script;
    std::string page;
    const char* why;
};

// Gives each test a freshly filled emp table, reached in two ways: the scripts connect for
// themselves through page(), and db_ prepares and inspects the data around them.
class FormsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip raised in the base SetUp() only returns from that function, so it has to be tested
    // here before db_ is used.
    if (IsSkipped()) return;
    db_->exec({EMPLOYEE_TABLE});
    db_->exec(EMPLOYEES);
  }
  RunOutput page(const std::string& body) { return run(std::string(CONNECT) + body); }
  // Refills emp before each script, because scripts really write to the table: a row that inserts
  // id 5 or updates names must not change what the next one sees.
  void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      db_->exec({"delete from emp"});
      db_->exec(EMPLOYEES);
      RunOutput out = page(row.script);
      EXPECT_EQ(out.page, row.page) << out.log;
    }
  }
  // A fingerprint of the table as "count:sum of ids", not a list of names. With ids 1, 2, 3 and 10
  // it gives "4:16"; with 11 in place of 10 it gives "4:17", so the sum tells which insert
  // survived when the counts agree.
  std::string names() { return db_->scalar("select count(*) from emp") + ":" + db_->scalar("select sum(id) from emp"); }
};

TEST_P(FormsTest, SqlFormRunsItsBodyPerReturnedRow) {
  // Not const, since the rows for one dialect are appended below.
  std::vector<Row> rows = {
      {"{sql with x as (select id, name from emp where dept = 7) select name from x order by id}[{name}]{end}"
       "|{rows}|{empty}|{error}",
       "[ann][bob]|-1|False|False", "with ... select: two rows"},
      {"{sql select name from emp where id = 99}[{name}]{end}|{empty}|{error}", "|True|False", "no row: no body"},
      {"{sql insert into emp (id, name) values (5, 'e')}never{end}|{rows}|{empty}|{error}", "|1|False|False",
       "a statement without rows: no body, rows counted"},
      {"{sql update emp set name = 'x' where id = 99}never{end}|{rows}|{empty}", "|0|True", "nothing changed"},
      {"{sql selec 1}x{end}|{rows}|{empty}|{error}", "|-1||True", "bad SQL: error, empty null"},
      {"{var d = 7}{sql select name from emp where dept = :d{i} order by id}{name},{end}", "ann,bob,",
       "markers bind as in every directive"},
      {"{q: sql select name from emp where id = 1}{q.name}{end}", "ann", "a named form"},
      {"{sql select id from emp order by id}{sql select name from emp where id = :id}{name}{end};{end}",
       "ann;bob;cy;", "nested, on the outer row's column"},
      {"{sql select id from emp order by id}{id}{break}{end}", "1", "break ends the rows"},
      {"{var sql = \"mine\"}{sql}", "mine", "a variable of that name wins"},
      {"{if false}{sql delete from emp}x{end}{end}[{error}]", "[False]", "a skipped region sends nothing"},
  };
  // "returning" differs by backend: on SQLite the body is not run and the new id has to come from
  // last_insert_id(), while on the servers the returned row drives the body like a select.
  if (GetParam() == Backend::sqlite) {
    rows.push_back({"{sql pragma table_info(emp)}{name},{end}", "id,name,dept,pay,", "pragma returns rows"});
    rows.push_back({"{sql pragma foreign_keys = on}x{end}[{error}]", "[False]", "pragma without rows"});
    rows.push_back({"{sql insert into emp (id, name) values (6, 'f') returning id}[{id}]{end}|{error}|{last_insert_id()}",
                    "|False|6", "the driver reports no columns for returning: the row is written, the id is known"});
  } else {
    rows.push_back({"{sql insert into emp (id, name) values (6, 'f') returning id, name}{id}={name}{end}|{error}",
                    "6=f|False", "insert ... returning"});
  }
  if (pg()) rows.push_back({"{sql set search_path to public}x{end}[{error}]", "[False]", "SET"});
  check(rows);
  db_->exec({"delete from emp where id > 3"});
  EXPECT_EQ(names(), "3:6") << "the skipped delete ran nothing";
}

TEST_P(FormsTest, TransactionsCommitTogetherOrNotAtAll) {
  const std::vector<Row> rows = {
      {"{transaction}{insert into emp (id) values (10)}{insert into emp (id) values (11)}{end}[{error}]", "[False]",
       "both commit"},
      {"{transaction}{insert into emp (id) values (10)}{insert into emp (id) values (1)}{insert into emp (id) values "
       "(12)}{end}[{error}]",
       "[True]", "the second fails: nothing of the first is left"},
      {"{transaction}{insert into emp (id) values (10)}{rollback}[{error}]{insert into emp (id) values (11)}{end}"
       "[{error}]",
       "[False][False]", "rollback undoes the work so far, the block goes on"},
      {"{transaction}{insert into emp (id) values (1)}{commit}[{error}]{insert into emp (id) values (11)}{end}"
       "[{error}]",
       "[True][False]", "commit after a failure rolls back instead"},
      {"{transaction}{insert into emp (id) values (10)}{transaction}{insert into emp (id) values (11)}"
       "{insert into emp (id) values (1)}{end}[{error}]{end}[{error}]",
       "[True][False]", "a nested block fails alone: its savepoint is rolled back"},
      {"{transaction}{insert into emp (id) values (10)}{transaction}{insert into emp (id) values (11)}{end}[{error}]"
       "{insert into emp (id) values (1)}{end}[{error}]",
       "[False][True]", "an outer failure takes the committed nested work with it"},
      {"{transaction}{insert into emp (id) values (10)}{select id from emp where id < 4 order by id}"
       "{update emp set pay = pay + 1 where id = :id}{end}{end}[{error}]",
       "[False]", "statements in a row body run on the transaction's connection"},
      {"{commit}[{error}]{rollback}[{error}]", "[True][True]", "outside a block there is nothing to end"},
      {"{var transaction = 4}{transaction}", "4", "a variable of that name wins"},
      {"{if false}{transaction}{insert into emp (id) values (10)}{end}{end}[{error}]", "[False]", "skipped"},
  };
  // What names() must report after the script at the same index, so both lists have to be changed
  // together. The first script adds 10 and 11 to 1, 2, 3: five rows, sum 27. In the fifth the
  // nested 11 is undone but the outer 10 stays: "4:16".
  const std::vector<std::string> left = {"5:27", "3:6", "4:17", "4:17", "4:16", "3:6", "4:16", "3:6", "3:6", "3:6"};
  // Fatal on purpose: the loop indexes left by the position in rows and would read past its end if
  // the lists differed in length.
  ASSERT_EQ(rows.size(), left.size());
  // Does the refill itself instead of calling check(), because the table has to be inspected after
  // each script, before the next refill wipes the evidence.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].why);
    db_->exec({"delete from emp"});
    db_->exec(EMPLOYEES);
    RunOutput out = page(rows[i].script);
    EXPECT_EQ(out.page, rows[i].page) << out.log;
    EXPECT_EQ(names(), left[i]) << out.log;
  }
}

// Covers what names() cannot see: updates made in a row body change neither the count nor the ids,
// so a column value is counted instead.
TEST_P(FormsTest, RowBodyUpdatesCommitWithTheBlock) {
  RunOutput out = page(
      "{transaction}{insert into emp (id) values (10)}{select id from emp where id < 4 order by id}"
      "{update emp set dept = 9 where id = :id}{end}{end}[{error}]");
  EXPECT_EQ(out.page, "[False]") << out.log;
  EXPECT_EQ(db_->scalar("select count(*) from emp where dept = 9"), "3");
  // The table is not refilled in between, so id 10 and dept 9 are still there. The query's "id <
  // 4" and the new value 5 keep those leftovers out of the second count. The duplicate id 1 fails
  // after the three updates and must undo them.
  out = page(
      "{transaction}{select id from emp where id < 4 order by id}{update emp set dept = 5 where id = :id}{end}"
      "{insert into emp (id) values (1)}{end}[{error}]");
  EXPECT_EQ(out.page, "[True]") << out.log;
  EXPECT_EQ(db_->scalar("select count(*) from emp where dept = 5"), "0") << "rolled back with the block";
}

// The block is never closed with {end}. The insert itself succeeds, so the page still shows False;
// the rollback is visible only in the log and in the table.
TEST_P(FormsTest, OpenTransactionAtTheEndIsRolledBack) {
  RunOutput out = page("{transaction}{insert into emp (id) values (10)}[{error}]");
  EXPECT_EQ(out.page, "[False]");
  EXPECT_NE(out.log.find("the run ended inside a transaction block: rolled back"), std::string::npos) << out.log;
  EXPECT_EQ(names(), "3:6");
}

TEST_P(FormsTest, LastInsertId) {
  // Each dialect has its own way to number rows; in SQLite an integer primary key is filled in by
  // itself when omitted. The two inserts here take ids 1 and 2, so the script's first insert must
  // get 3.
  db_->exec({pg()      ? "create table item (id serial primary key, note varchar(10))"
             : maria() ? "create table item (id integer auto_increment primary key, note varchar(10))"
                       : "create table item (id integer primary key, note varchar(10))",
             "insert into item (note) values ('a')", "insert into item (note) values ('b')"});
  RunOutput out = page(
      "{insert into item (note) values ('c')}{last_insert_id()}|{insert into item (note) values ('d')}"
      "{var i = last_insert_id()}{select note from item where id = :i}{note}{end}");
  EXPECT_EQ(out.page, "3|d") << out.log;
  EXPECT_EQ(out.log, "");
  RunOutput none = run_script_text("[{last_insert_id()}]", "");
  EXPECT_EQ(none.page, "[]") << "no connection: null";
}

// Writers at once, each adding an order and its lines in one transaction
// and taking the order's id from the data source: no row is lost and every
// line belongs to its own order.
TEST_P(FormsTest, ConcurrentWritersLoseNoRow) {
  if (!server()) GTEST_SKIP() << "needs a server";
  db_->exec({pg() ? "create table orders (id serial primary key, note varchar(10))"
                  : "create table orders (id integer auto_increment primary key, note varchar(10))",
             "create table order_lines (order_id integer references orders (id), n integer)"});
  // The script is run by separate processes, so the connect string is written into its text here.
  const std::string script = replace_all(
      "{connect \"@DSN@\"}\\\n{var oid = 0}{transaction}{insert into orders (note) values ('x')}"
      "{set oid = last_insert_id()}{insert into order_lines values (:oid, 1)}{insert into order_lines values (:oid, 2)}{end}"
      "{error}\n",
      "@DSN@", db_->connect_string());
  // mkdtemp() overwrites the X's in place, so this must be a writable array and not a string
  // literal.
  char pattern[] = "/tmp/quib-writers.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any writer starts.
  std::ofstream(dir + "/main.qib") << script;
  constexpr int WRITERS = 12;
  std::vector<pid_t> pids;
  for (int i = 0; i < WRITERS; ++i) {
    std::string out = dir + "/page" + std::to_string(i);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child, leaving this process's own directory and output alone. The
    // child needs the directory because its QUERY_STRING names main.qib without a path.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string quib = std::string(QUIB_BINARY_DIR) + "/quib";
    char* argv[] = {const_cast<char*>(quib.c_str()), nullptr};
    std::string query = "QUERY_STRING=main.qib";
    // This is the child's whole environment: nothing of the test's own, such as a timeout setting,
    // is inherited.
    char* envp[] = {const_cast<char*>(query.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = 0;
    // posix_spawn() returns the error number itself, 0 on success. The writers are not waited for
    // in this loop, so that they overlap.
    ASSERT_EQ(posix_spawn(&pid, quib.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  // All writers must have ended before the pages and tables are read, or the results could be
  // incomplete.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < WRITERS; ++i) {
    std::ifstream in(dir + "/page" + std::to_string(i));
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page, "False") << "writer " << i;
  }
  EXPECT_EQ(db_->scalar("select count(*) from orders"), std::to_string(WRITERS));
  EXPECT_EQ(db_->scalar("select count(*) from order_lines"), std::to_string(2 * WRITERS));
  EXPECT_EQ(db_->scalar("select count(*) from (select order_id from order_lines group by order_id having count(*) = 2 "
                        "and min(n) = 1 and max(n) = 2) as whole"),
            std::to_string(WRITERS));
  // The overload taking an error code does not throw on a file system error, so a failed cleanup
  // does not fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

QUIB_DB_BACKENDS(FormsTest);

}  // namespace
}  // namespace quib::testing
