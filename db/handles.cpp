// The run's register of long-lived ODBC handles (db/handle.h): one owner per
// handle, in order of allocation, freed singly or all at once newest first.
#include "db/handle.h"
#include "db/session.h"

namespace quib {

SQLRETURN db_handle_alloc(RunContext* ctx, SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* out) {
  SQLHANDLE handle = nullptr;
  SQLRETURN rc = odbc().SQLAllocHandle(type, parent, &handle);
  if (!db_succeeded(rc)) return rc;
  OdbcHandle owner(type, handle);
  DbSession* db = db_session(ctx);
  if (!db) return SQL_ERROR;  // no room to keep its owner: freed at once
  db->handles.push_back(std::move(owner));
  *out = handle;
  return rc;
}

void db_handle_free(RunContext* ctx, SqlHandle* slot) {
  if (!slot || !*slot) return;
  if (DbSession* db = ctx->db) {
    auto& list = db->handles;
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i].get() != *slot) continue;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));  // the owner frees it
      break;
    }
  }
  *slot = nullptr;
}

// No frame or context field may keep a handle its owner freed.
void db_handle_free_all(RunContext* ctx) {
  DbSession* db = ctx->db;
  if (!db) return;
  while (!db->handles.empty()) db->handles.pop_back();
  for (ScopeFrame* f = ctx->scope; f; f = f->parent) {
    f->statement_handle = nullptr;
    f->parked_connection = nullptr;
  }
  ctx->connection_handle = nullptr;
  ctx->env_handle = nullptr;
}

}  // namespace quib
