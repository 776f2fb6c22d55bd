// Database access over ODBC: the connection and its diagnostics, statement
// execution with parameters and result columns bound in place to script
// values, the SQL directives with their row loops, and the catalog
// pseudo-queries.
//
// Statements belong to scope frames. Connect strings may hold passwords and
// never reach the debug log or the page. Script values reach the data source
// only as bound parameters, never pasted into SQL text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/run.h"
#include "base/strings.h"
#include "values/value.h"

namespace quib {

struct ScriptValue;
struct SourceBuffer;
struct Token;

constexpr uint32_t TEXT_COLUMN_MAX = 8193;
constexpr int COLUMN_NAME_MAX = 32;

// --- connection (connect.cpp) ----------------------------------------------
// Takes ownership of `connect_string` (heap text or null). 1 when a
// connection is ready.
int16_t db_connect(RunContext* ctx, char* connect_string);
// The `connect` statement read from `src` (its place goes with any
// diagnostic): like db_connect, but a null or empty string is said once per
// run and fails.
int16_t db_connect_statement(RunContext* ctx, const SourceBuffer* src, char* connect_string);
void db_report_error(RunContext* ctx, int16_t code);
void db_disconnect(RunContext* ctx, SqlHandle* connection);
void db_close(RunContext* ctx);

// --- the connection pool of a persistent worker (pool.cpp) -----------------
// Off unless started: CGI mode opens and closes its connections per run.
// Switches the pool on with the settings QUIB_DB_POOL_SIZE (connections
// kept, 0 off) and QUIB_DB_POOL_IDLE (seconds) read from the environment
// now, and a fresh random key. False when it stays off.
bool db_pool_start();
// Closes every kept connection and the pool's environment; the pool is off.
void db_pool_stop();
// Closes the kept connections idle longer than the idle time.
void db_pool_expire();
// How many connections are kept now.
size_t db_pool_count();

// --- statements and binding (statement.cpp, bind.cpp) ----------------------
int16_t db_alloc_statement(RunContext* ctx);
void db_bind_parameter(RunContext* ctx, int number, ScriptValue* value, int16_t direction, int32_t size);
int16_t db_execute(RunContext* ctx, const char* sql, const char* cursor_name);
void db_bind_columns(RunContext* ctx);
int16_t db_fetch(RunContext* ctx);
int64_t db_row_count(RunContext* ctx);
void db_free_statement(RunContext* ctx);

// --- numbers (numbers.cpp, bind.cpp) ---------------------------------------
// The value type of a database number kept with every digit (bigint,
// numeric, decimal, and integers beyond 32 bits): an exact decimal.
constexpr uint16_t EXACT_NUMBER_TYPE = VT_DECIMAL;
// `v` (released first) becomes the database integer `n`: a script integer
// when it fits 32 bits, else its exact digits.
void db_set_integer(ScriptValue* v, int64_t n);
// `v` (released first) becomes the exact number written as `digits`
// ("-123456.78"); a null decimal when they are no number or memory runs out.
void db_set_exact(ScriptValue* v, const char* digits);
// After a fetch: the converted columns of `frame` take the row's values.
void db_convert_columns(RunContext* ctx, const ScopeFrame* frame);
// With the statement of `frame`: its conversions go.
void db_drop_conversions(RunContext* ctx, const ScopeFrame* frame);

// --- SQL directives (directive.cpp, catalog.cpp) ---------------------------
struct CatalogFunction;
int16_t db_query_block(RunContext* ctx, SourceBuffer* src, Token* tok, const char* name);
int16_t db_statement(RunContext* ctx, SourceBuffer* src, Token* tok, const char* cursor_name);
// The `sql` form, entered on the word `sql` (the text starts after it):
// any statement text, its body run once per returned row and not at all
// when none came back. Returns 1 when the body ended with `end`.
int16_t db_sql_block(RunContext* ctx, SourceBuffer* src, Token* tok, const char* name);

// --- named statements and functions (forms.cpp, transaction.cpp) ----------
// Library statements (expr/library.h contract): {sql ...}...{end},
// {transaction}...{end}, {commit}, {rollback}.
int16_t db_sql_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t db_transaction_block(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t db_commit_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t db_rollback_statement(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
// last_insert_id(): the id of the last insert on the current connection.
void db_last_insert_id(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// Rolls back a transaction still open at the end of the run (db_close).
void db_abandon_transactions(RunContext* ctx);
int16_t db_catalog_call(RunContext* ctx, SourceBuffer* src, Token* tok);
const CatalogFunction* db_catalog_lookup(const char* name);
int16_t db_catalog_exec(RunContext* ctx, const CatalogFunction* row, ScriptValue* args);

}  // namespace quib
