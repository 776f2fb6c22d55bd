// Loads the ODBC driver manager on first use (dlopen) and resolves the
// entry points the database layer calls. A page that never connects never
// loads it, which keeps the start-up of every request close to that of a
// plain C program.
#include <dlfcn.h>

#include "db/odbc.h"

namespace quib {

template <typename F>
static bool resolve(void* handle, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(handle, name));
  return *slot != nullptr;
}

// Process-wide and immutable once filled: the same library serves every
// connection of the run.
static OdbcApi api;
static int state = 0;  // 0 not tried, 1 loaded, -1 unavailable
static const char* library = QUIB_ODBC_LIBRARY;

void db_odbc_use_library(const char* name) {
  library = name ? name : QUIB_ODBC_LIBRARY;
  state = 0;
}

const OdbcApi* db_odbc_load() {
  if (state == 0) {
    state = -1;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    bool ok = true;
    ok = resolve(handle, "SQLAllocHandle", &api.SQLAllocHandle) && ok;
    ok = resolve(handle, "SQLBindCol", &api.SQLBindCol) && ok;
    ok = resolve(handle, "SQLBindParameter", &api.SQLBindParameter) && ok;
    ok = resolve(handle, "SQLColumns", &api.SQLColumns) && ok;
    ok = resolve(handle, "SQLDescribeCol", &api.SQLDescribeCol) && ok;
    ok = resolve(handle, "SQLDisconnect", &api.SQLDisconnect) && ok;
    ok = resolve(handle, "SQLDriverConnect", &api.SQLDriverConnect) && ok;
    ok = resolve(handle, "SQLExecDirect", &api.SQLExecDirect) && ok;
    ok = resolve(handle, "SQLFetch", &api.SQLFetch) && ok;
    ok = resolve(handle, "SQLEndTran", &api.SQLEndTran) && ok;
    ok = resolve(handle, "SQLForeignKeys", &api.SQLForeignKeys) && ok;
    ok = resolve(handle, "SQLFreeHandle", &api.SQLFreeHandle) && ok;
    ok = resolve(handle, "SQLFreeStmt", &api.SQLFreeStmt) && ok;
    ok = resolve(handle, "SQLGetConnectAttr", &api.SQLGetConnectAttr) && ok;
    ok = resolve(handle, "SQLGetData", &api.SQLGetData) && ok;
    ok = resolve(handle, "SQLGetDiagRec", &api.SQLGetDiagRec) && ok;
    ok = resolve(handle, "SQLGetInfo", &api.SQLGetInfo) && ok;
    ok = resolve(handle, "SQLNumResultCols", &api.SQLNumResultCols) && ok;
    ok = resolve(handle, "SQLPrimaryKeys", &api.SQLPrimaryKeys) && ok;
    ok = resolve(handle, "SQLProcedureColumns", &api.SQLProcedureColumns) && ok;
    ok = resolve(handle, "SQLProcedures", &api.SQLProcedures) && ok;
    ok = resolve(handle, "SQLRowCount", &api.SQLRowCount) && ok;
    ok = resolve(handle, "SQLSetConnectAttr", &api.SQLSetConnectAttr) && ok;
    ok = resolve(handle, "SQLSetCursorName", &api.SQLSetCursorName) && ok;
    ok = resolve(handle, "SQLSetEnvAttr", &api.SQLSetEnvAttr) && ok;
    ok = resolve(handle, "SQLSetStmtAttr", &api.SQLSetStmtAttr) && ok;
    ok = resolve(handle, "SQLStatistics", &api.SQLStatistics) && ok;
    ok = resolve(handle, "SQLTables", &api.SQLTables) && ok;
    if (!ok) {
      dlclose(handle);
      return nullptr;
    }
    state = 1;
  }
  return state == 1 ? &api : nullptr;
}

}  // namespace quib
