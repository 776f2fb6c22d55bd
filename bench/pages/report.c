/* What report.qib writes: the first ROWS rows of the benchmark table from
 * SQLite through ODBC (ROWS from the query text's rows=N), bound to C
 * variables and printed with printf.
 *
 *   report (in the benchmark's work directory, QUERY_STRING=...&rows=N) */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Allocates the environment, connection and statement handles in turn, runs one query with a bound
   limit and writes its rows as an HTML table. The columns are bound once, so each fetch overwrites
   the same variables that printf then reads. Handle, connection and query failures leave main
   through fail, whose 1 becomes the exit status. */
static int fail(const char* what) {
  fprintf(stderr, "report: %s failed\n", what);
  return 1;
}

int main(void) {
  const char* q = getenv("QUERY_STRING");
  const char* r = q ? strstr(q, "rows=") : NULL;
  /* With "x&rows=50" atoi reads 50; without rows= the limit is 0. */
  SQLINTEGER rows = r ? atoi(r + 5) : 0;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return fail("environment");
  /* ODBC wants the version set before a connection handle is allocated from the environment. */
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return fail("connection handle");
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)"DRIVER=SQLite3;Database=bench.db", SQL_NTS, NULL, 0,
                                      NULL, SQL_DRIVER_NOPROMPT)))
    return fail("connect");
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return fail("statement handle");
  SQLLEN rows_ind = 0;
  /* The binding holds the address of rows, which is read at execution, so the variable must still
     be alive then. */
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &rows, 0, &rows_ind);
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"select id, name, dept, pay from emp where id <= ? order by id",
                                   SQL_NTS)))
    return fail("query");

  SQLINTEGER id = 0, dept = 0;
  /* Twenty bytes and the terminating zero; ODBC cuts longer text to fit. */
  char name[21];
  double pay = 0;
  SQLLEN id_ind, name_ind, dept_ind, pay_ind;
  SQLBindCol(st, 1, SQL_C_LONG, &id, sizeof id, &id_ind);
  SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
  SQLBindCol(st, 3, SQL_C_LONG, &dept, sizeof dept, &dept_ind);
  SQLBindCol(st, 4, SQL_C_DOUBLE, &pay, sizeof pay, &pay_ind);

  fputs("<table>\n", stdout);
  while (SQL_SUCCEEDED(SQLFetch(st)))
    printf("<tr><td>%d</td><td>%s</td><td>%d</td><td>%g</td></tr>\n", (int)id, name, (int)dept, pay);
  fputs("</table>", stdout);

  /* Released in reverse order: a connection handle can be freed only after the disconnect. */
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
