// Private to db/: the ODBC headers and the few helpers the database files
// share. Nothing outside db/ includes this file; the rest of the system sees
// ODBC handles only as the opaque SqlHandle of base/run.h.
//
// The calls are the ODBC 3 ones that unixODBC maps the 2.x interface onto
// (SQLAllocHandle, SQLFreeHandle, SQLGetDiagRec); the environment declares
// ODBC 3 behaviour.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "base/run.h"

namespace quib {

// A script value's indicator is the driver's length/indicator word and a
// value's payload is its data buffer, bound in place: the widths must agree.
static_assert(sizeof(SQLLEN) == sizeof(int64_t), "indicator must be SQLLEN wide");
static_assert(sizeof(SQLULEN) == sizeof(uint64_t));
static_assert(sizeof(SqlHandle) == sizeof(SQLHANDLE));

// The driver manager's entry points. libodbc is loaded when the first
// connection is attempted, not at process start: every request pays the
// start-up, and most of a plain page's loading time would otherwise go to
// relocating the driver manager and its dependencies.
struct OdbcApi {
  decltype(&::SQLAllocHandle) SQLAllocHandle;
  decltype(&::SQLBindCol) SQLBindCol;
  decltype(&::SQLBindParameter) SQLBindParameter;
  decltype(&::SQLColumns) SQLColumns;
  decltype(&::SQLDescribeCol) SQLDescribeCol;
  decltype(&::SQLDisconnect) SQLDisconnect;
  decltype(&::SQLDriverConnect) SQLDriverConnect;
  decltype(&::SQLExecDirect) SQLExecDirect;
  decltype(&::SQLFetch) SQLFetch;
  decltype(&::SQLEndTran) SQLEndTran;
  decltype(&::SQLForeignKeys) SQLForeignKeys;
  decltype(&::SQLFreeHandle) SQLFreeHandle;
  decltype(&::SQLFreeStmt) SQLFreeStmt;
  decltype(&::SQLGetConnectAttr) SQLGetConnectAttr;
  decltype(&::SQLGetData) SQLGetData;
  decltype(&::SQLGetDiagRec) SQLGetDiagRec;
  decltype(&::SQLGetInfo) SQLGetInfo;
  decltype(&::SQLNumResultCols) SQLNumResultCols;
  decltype(&::SQLPrimaryKeys) SQLPrimaryKeys;
  decltype(&::SQLProcedureColumns) SQLProcedureColumns;
  decltype(&::SQLProcedures) SQLProcedures;
  decltype(&::SQLRowCount) SQLRowCount;
  decltype(&::SQLSetConnectAttr) SQLSetConnectAttr;
  decltype(&::SQLSetCursorName) SQLSetCursorName;
  decltype(&::SQLSetEnvAttr) SQLSetEnvAttr;
  decltype(&::SQLSetStmtAttr) SQLSetStmtAttr;
  decltype(&::SQLStatistics) SQLStatistics;
  decltype(&::SQLTables) SQLTables;
};

// The loaded entry points, or null when the driver manager cannot be loaded
// (the connection attempt then fails). Loaded once per process; read-only
// afterwards.
const OdbcApi* db_odbc_load();
// For tests only (no script or request reaches it): the library the next
// load opens, and forget an earlier load's outcome. Null restores the
// configured driver manager.
void db_odbc_use_library(const char* name);
// The entry points once loaded. Every ODBC handle comes from them, so code
// that holds a handle may use this without checking.
inline const OdbcApi& odbc() { return *db_odbc_load(); }

inline bool db_succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// db_report_error for a call whose handle is known: reads the first
// diagnostic record of `handle` (of ODBC type `handle_type`) and logs and
// counts it. Silent for SQL_SUCCESS and SQL_NO_DATA.
void db_report_handle(RunContext* ctx, SQLRETURN code, SQLSMALLINT handle_type, SQLHANDLE handle);

}  // namespace quib
