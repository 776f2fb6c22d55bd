// Binding script values to a statement in place. Parameters: the driver
// reads a value's payload (or its text) and its indicator straight from the
// variable, and writes output values back there. Result columns: each column
// becomes a read-only variable of the query's frame whose payload (or owned
// text buffer) and indicator the driver fills on every fetch, so rows are
// never copied.
//
// Text buffers are bound with their true sizes; longer column data is cut by
// the driver (the indicator then holds the full length, so readers of the
// text use its NUL, never the indicator).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/odbc.h"
#include "db/session.h"
#include "text/source.h"
#include "text/symbols.h"
#include "values/decimal.h"

namespace quib {

// The value payload members have the layout of the ODBC client structures.
static_assert(sizeof(DateFields) == sizeof(DATE_STRUCT));
static_assert(sizeof(TimeFields) == sizeof(TIME_STRUCT));
static_assert(sizeof(TimestampFields) == sizeof(TIMESTAMP_STRUCT));
static_assert(offsetof(TimestampFields, fraction) == offsetof(TIMESTAMP_STRUCT, fraction));
static_assert(sizeof(int32_t) == sizeof(SQLINTEGER));

// Without a statement (no connection, or no driver manager at all) there is
// nothing to bind to and no ODBC call is made.
void db_bind_parameter(RunContext* ctx, int number, ScriptValue* value, int16_t direction, int32_t size) {
  if (!ctx->scope->statement_handle) return;
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_CHAR;
  SQLULEN column_size = 0;
  SQLLEN buffer_length = 0;
  SQLPOINTER data = &value->payload;
  SQLLEN length = 0;
  switch (value->type) {
    // For the date types the column size is the width of the value's text
    // form (yyyy-mm-dd, hh:mm:ss, yyyy-mm-dd hh:mm:ss): a driver that
    // formats the value to that width would otherwise cut the seconds.
    case VT_DATE:
      c_type = SQL_C_TYPE_DATE, sql_type = SQL_TYPE_DATE, column_size = 10;
      buffer_length = length = sizeof(DATE_STRUCT);
      break;
    case VT_TIME:
      c_type = SQL_C_TYPE_TIME, sql_type = SQL_TYPE_TIME, column_size = 8;
      buffer_length = length = sizeof(TIME_STRUCT);
      break;
    case VT_TIMESTAMP:
      c_type = SQL_C_TYPE_TIMESTAMP, sql_type = SQL_TYPE_TIMESTAMP, column_size = 19;
      buffer_length = length = sizeof(TIMESTAMP_STRUCT);
      break;
    case VT_BOOL:
      c_type = SQL_C_SHORT, sql_type = SQL_BIT, column_size = length = sizeof(int16_t);
      break;
    case VT_INT:
      c_type = SQL_C_LONG, sql_type = SQL_INTEGER, column_size = length = sizeof(int32_t);
      break;
    case VT_FLOAT:
      c_type = SQL_C_DOUBLE, sql_type = SQL_DOUBLE, column_size = length = sizeof(double);
      break;
    case VT_DECIMAL:
      // The canonical digits as character data of a decimal type, with
      // their precision and scale: an input only, never written back.
      if (value->payload.text) {
        const char* digits = value->payload.text;
        const char* point = strchr(digits, '.');
        size_t digits_length = strlen(digits);
        SQLSMALLINT scale = point ? static_cast<SQLSMALLINT>(digits_length - static_cast<size_t>(point - digits) - 1) : 0;
        size_t figures = digits_length - (digits[0] == '-' ? 1 : 0) - (point ? 1 : 0);
        SQLRETURN rc = odbc().SQLBindParameter(
            ctx->scope->statement_handle, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL,
            figures, scale, const_cast<char*>(digits), static_cast<SQLLEN>(digits_length + 1),
            reinterpret_cast<SQLLEN*>(&value->indicator));
        if (value->indicator >= 0) value->indicator = static_cast<int64_t>(digits_length);
        db_report_handle(ctx, rc, SQL_HANDLE_STMT, ctx->scope->statement_handle);
        return;
      }
      data = nullptr;  // a null decimal: a null of character data
      break;
    case VT_TEXT:
    case VT_TEXT_REF:
      if (value->payload.text) {
        size_t text_length = strlen(value->payload.text);
        size_t wanted = size > 0 ? static_cast<size_t>(size) : 0;
        column_size = (text_length > wanted ? text_length : wanted) + 1;
        length = static_cast<SQLLEN>(text_length);
        data = value->payload.text;
        // Borrowed text is not ours to write into: only its own bytes are
        // bound, and only for reading. Owned text was grown to the
        // requested size by the caller.
        if (value->type == VT_TEXT_REF) {
          direction = SQL_PARAM_INPUT;
          buffer_length = static_cast<SQLLEN>(text_length + 1);
        }
      } else {
        data = nullptr;
      }
      break;
    default: {  // no bindable payload: bound as a null input
      static const SQLLEN indicator = SQL_NULL_DATA;  // read only: an input is never written
      SQLRETURN rc = odbc().SQLBindParameter(ctx->scope->statement_handle, static_cast<SQLUSMALLINT>(number),
                                      SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, nullptr, 0,
                                      const_cast<SQLLEN*>(&indicator));
      db_report_handle(ctx, rc, SQL_HANDLE_STMT, ctx->scope->statement_handle);
      return;
    }
  }
  if (buffer_length == 0) buffer_length = static_cast<SQLLEN>(column_size);
  if (value->indicator >= 0) value->indicator = length;
  SQLRETURN rc = odbc().SQLBindParameter(ctx->scope->statement_handle, static_cast<SQLUSMALLINT>(number), direction,
                                  c_type, sql_type, column_size, 0, data, buffer_length,
                                  reinterpret_cast<SQLLEN*>(&value->indicator));
  db_report_handle(ctx, rc, SQL_HANDLE_STMT, ctx->scope->statement_handle);
}

// How a column reaches its variable: in place (the variable's payload or
// text is the driver's buffer), or through a conversion after each fetch.
enum class Through { in_place, wide_integer, exact_digits };

struct ColumnBinding {
  uint16_t value_type;
  SQLSMALLINT c_type;
  SQLLEN buffer_size;
  Through through;
};

// Digits of an exact column: a sign, the digits, a point and the NUL; at
// least EXACT_TEXT_MIN, since drivers report an unconstrained numeric with a
// small precision.
constexpr SQLULEN EXACT_TEXT_MIN = 130;
static SQLLEN exact_buffer_size(SQLULEN precision) {
  SQLULEN size = precision + 3;
  if (size < EXACT_TEXT_MIN) size = EXACT_TEXT_MIN;
  if (size > TEXT_COLUMN_MAX) size = TEXT_COLUMN_MAX;
  return static_cast<SQLLEN>(size);
}

// Text buffer for a column of `precision` characters: the characters and a
// NUL, at most TEXT_COLUMN_MAX. A precision of 0 means the driver does not
// know the length (long data); such a column gets the largest buffer.
static SQLLEN text_buffer_size(SQLULEN precision, bool hex) {
  if (hex) {
    SQLULEN bytes = precision & 0x7FFFFFFFu;
    if (bytes == 0 || bytes > (TEXT_COLUMN_MAX - 1) / 2) return TEXT_COLUMN_MAX;
    return static_cast<SQLLEN>(bytes * 2 + 1);
  }
  if (precision == 0 || precision > TEXT_COLUMN_MAX - 1) return TEXT_COLUMN_MAX;
  return static_cast<SQLLEN>(precision + 1);
}

// The variable type and client buffer for a column's SQL type (the ODBC 2
// and ODBC 3 codes of the date types alike).
static ColumnBinding map_column(SQLSMALLINT sql_type, SQLULEN precision) {
  switch (sql_type) {
    case SQL_BIT:
      return {VT_BOOL, SQL_C_SHORT, sizeof(int16_t), Through::in_place};
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return {VT_INT, SQL_C_LONG, sizeof(int32_t), Through::in_place};
    case SQL_INTEGER:  // SQLite reports every integer so, up to 64 bits; unsigned ones pass 2^31
      return {VT_INT, SQL_C_SBIGINT, sizeof(int64_t), Through::wide_integer};
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return {EXACT_NUMBER_TYPE, SQL_C_CHAR, exact_buffer_size(precision), Through::exact_digits};
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return {VT_FLOAT, SQL_C_DOUBLE, sizeof(double), Through::in_place};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {VT_DATE, SQL_C_TYPE_DATE, sizeof(DATE_STRUCT), Through::in_place};
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return {VT_TIME, SQL_C_TYPE_TIME, sizeof(TIME_STRUCT), Through::in_place};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return {VT_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT), Through::in_place};
    case SQL_LONGVARBINARY:  // bytes arrive as two hexadecimal digits each
    case SQL_VARBINARY:
    case SQL_BINARY:
      return {VT_TEXT, SQL_C_CHAR, text_buffer_size(precision, true), Through::in_place};
    default:  // character data and every type not listed
      return {VT_TEXT, SQL_C_CHAR, text_buffer_size(precision, false), Through::in_place};
  }
}

// Binds a column that reaches its variable through a conversion: the
// driver's buffer is the conversion's, kept by the run's session until the
// statement is dropped. Unbound (the variable stays null) when memory runs
// out.
static void bind_converted(RunContext* ctx, SQLHSTMT statement, SQLUSMALLINT number, VariableEntry* entry,
                           const ColumnBinding& b) {
  DbSession* db = db_session(ctx);
  if (!db) return;
  auto conversion = std::make_unique<ColumnConversion>();
  conversion->frame = ctx->scope;
  conversion->value = &entry->value;
  conversion->wide_integer = b.through == Through::wide_integer;
  conversion->indicator = SQL_NULL_DATA;
  SQLPOINTER data = &conversion->integer;
  SQLLEN size = sizeof conversion->integer;
  if (!conversion->wide_integer) {
    conversion->text.reset(new (std::nothrow) char[static_cast<size_t>(b.buffer_size) + 1]);
    if (!conversion->text) return;
    conversion->text[0] = '\0';
    conversion->text[b.buffer_size] = '\0';
    conversion->size = b.buffer_size;
    data = conversion->text.get();
    size = b.buffer_size;
  }
  (void)odbc().SQLBindCol(statement, number, b.c_type, data, size,
                          reinterpret_cast<SQLLEN*>(&conversion->indicator));
  db->conversions.push_back(std::move(conversion));
}

// Binds one described column to a new read-only variable of `table`.
static void bind_column(RunContext* ctx, SQLHSTMT statement, SymbolTable* table, SQLUSMALLINT number,
                        const char* name, SQLSMALLINT sql_type, SQLULEN precision) {
  if (sym_find(table, name)) return;  // of two columns of one name, the first is bound
  auto* entry = static_cast<VariableEntry*>(sym_insert(table, name));
  if (!entry) return;
  ColumnBinding b = map_column(sql_type, precision);
  entry->flags = VAR_READONLY;
  entry->value.indicator = -1;
  entry->value.type = b.value_type;
  if (b.through != Through::in_place) {
    entry->value.payload.text = nullptr;
    bind_converted(ctx, statement, number, entry, b);
    return;
  }
  SQLPOINTER data = &entry->value.payload;
  if (b.value_type == VT_TEXT) {
    // One byte beyond what the driver may write stays NUL: a driver that
    // fills the whole buffer with cut data and no terminator (the MariaDB
    // one does) still leaves a text that ends inside its storage.
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(b.buffer_size) + 1));
    entry->value.payload.text = buffer;
    if (!buffer) return;  // stays a null text, unbound
    buffer[0] = '\0';
    buffer[b.buffer_size] = '\0';
    data = buffer;
  }
  (void)odbc().SQLBindCol(statement, number, b.c_type, data, b.buffer_size, reinterpret_cast<SQLLEN*>(&entry->value.indicator));
}

// Makes each column of the current frame's result set a read-only variable
// of the frame. Only a frame without variables gets them: a result set from
// a statement run on a frame that already has a table (a RETURNING insert at
// the top level, say) binds nothing rather than replace the frame's names.
void db_bind_columns(RunContext* ctx) {
  ScopeFrame* frame = ctx->scope;
  SQLHSTMT statement = frame->statement_handle;
  if (!statement || frame->skip || frame->variables) return;
  SQLSMALLINT count = 0;
  if (odbc().SQLNumResultCols(statement, &count) != SQL_SUCCESS || count <= 0) return;
  frame->variables = sym_create(VARIABLE_PAYLOAD);
  if (!frame->variables) return;
  for (SQLSMALLINT column = 1; column <= count; ++column) {
    char name[COLUMN_NAME_MAX] = {};
    SQLSMALLINT name_length = 0, sql_type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    // A name cut to fit gets no variable: drivers say so with
    // SQL_SUCCESS_WITH_INFO, or only by the full length they report.
    if (odbc().SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(column), reinterpret_cast<SQLCHAR*>(name),
                       COLUMN_NAME_MAX, &name_length, &sql_type, &precision, &scale, &nullable) != SQL_SUCCESS ||
        name_length >= COLUMN_NAME_MAX)
      continue;
    name[COLUMN_NAME_MAX - 1] = '\0';
    if (*skip_blanks(name) == '\0') snprintf(name, sizeof name, "column_%hd", column);
    bind_column(ctx, statement, frame->variables, static_cast<SQLUSMALLINT>(column), name, sql_type, precision);
  }
}

}  // namespace quib

namespace quib {

// The fetched row's converted columns of `frame` become their variables: a
// 64-bit integer a script integer when it fits, else its exact digits; the
// exact digits of a bigint, numeric or decimal column an exact number.
void db_convert_columns(RunContext* ctx, const ScopeFrame* frame) {
  DbSession* db = ctx->db;
  if (!db) return;
  for (const auto& c : db->conversions) {
    if (c->frame != frame) continue;
    ScriptValue* v = c->value;
    if (c->indicator == SQL_NULL_DATA) {  // a null of the column's kind
      val_free(v);
      if (c->wide_integer) {
        v->type = VT_INT;
        v->indicator = -1;
      } else {
        val_decimal_set(v, nullptr);
      }
      continue;
    }
    if (c->wide_integer) db_set_integer(v, c->integer);
    else db_set_exact(v, c->text.get());
  }
}

// Drops the conversions of `frame`'s statement, once the statement (which
// holds their buffers) is gone.
void db_drop_conversions(RunContext* ctx, const ScopeFrame* frame) {
  DbSession* db = ctx->db;
  if (!db) return;
  auto& list = db->conversions;
  for (size_t i = list.size(); i-- > 0;)
    if (list[i]->frame == frame) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace quib
