// The database layer's state of one run (db/session.h): made on demand,
// released at the end of the run; the operator's timeouts; the place that
// database diagnostics carry.
#include "db/session.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/settings.h"
#include "text/source.h"

namespace quib {

// A timeout from the environment: a whole number of seconds, 0 to
// TIMEOUT_MAX, nothing else (no sign, no blanks); anything else keeps
// `fallback`.
static uint32_t timeout_setting(const char* name, uint32_t fallback) {
  return env_whole_number(name, fallback, TIMEOUT_MAX);
}

DbSession* db_session(RunContext* ctx) {
  if (!ctx->db) {
    ctx->db = new (std::nothrow) DbSession;
    if (!ctx->db) return nullptr;
    ctx->db->login_timeout = timeout_setting(LOGIN_TIMEOUT_ENV, DEFAULT_LOGIN_TIMEOUT);
    ctx->db->query_timeout = timeout_setting(QUERY_TIMEOUT_ENV, DEFAULT_QUERY_TIMEOUT);
  }
  return ctx->db;
}

void db_session_free(RunContext* ctx) {
  if (!ctx->db) return;
  for (std::string& s : ctx->db->failed_connects)
    if (!s.empty()) explicit_bzero(s.data(), s.size());
  delete ctx->db;
  ctx->db = nullptr;
}

void db_note_place(RunContext* ctx, const SourceBuffer* src) {
  if (!src || !src->file_name) return;
  DbSession* db = db_session(ctx);
  if (!db) return;
  db->place_file = src->file_name;
  db->place_line = src->line_number;
}

void db_note_failure(RunContext* ctx) {
  if (DbSession* db = db_session(ctx)) db->failures++;
}

void db_log_error(RunContext* ctx, const char* message) {
  const DbSession* db = ctx->db;
  if (db && !db->place_file.empty())
    run_log_escaped("Database Error in %s at line %lu : %s\n", db->place_file.c_str(),
            static_cast<unsigned long>(db->place_line), message);
  else
    run_log_escaped("Database Error : %s\n", message);
  run_error_line(ctx, nullptr, "Database Error : %s", message);
  ctx->error_count++;
}

}  // namespace quib
