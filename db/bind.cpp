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
#include "text/source.h"
#include "text/symbols.h"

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

struct ColumnBinding {
  uint16_t value_type;
  SQLSMALLINT c_type;
  SQLLEN buffer_size;
};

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
      return {VT_BOOL, SQL_C_SHORT, sizeof(int16_t)};
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return {VT_INT, SQL_C_LONG, sizeof(int32_t)};
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return {VT_FLOAT, SQL_C_DOUBLE, sizeof(double)};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {VT_DATE, SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)};
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return {VT_TIME, SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return {VT_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)};
    case SQL_LONGVARBINARY:  // bytes arrive as two hexadecimal digits each
    case SQL_VARBINARY:
    case SQL_BINARY:
      return {VT_TEXT, SQL_C_CHAR, text_buffer_size(precision, true)};
    default:  // character data and every type not listed
      return {VT_TEXT, SQL_C_CHAR, text_buffer_size(precision, false)};
  }
}

// Binds one described column to a new read-only variable of `table`.
static void bind_column(SQLHSTMT statement, SymbolTable* table, SQLUSMALLINT number, const char* name,
                        SQLSMALLINT sql_type, SQLULEN precision) {
  if (sym_find(table, name)) return;  // of two columns of one name, the first is bound
  auto* entry = static_cast<VariableEntry*>(sym_insert(table, name));
  if (!entry) return;
  ColumnBinding b = map_column(sql_type, precision);
  entry->flags = VAR_READONLY;
  entry->value.indicator = -1;
  entry->value.type = b.value_type;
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
    bind_column(statement, frame->variables, static_cast<SQLUSMALLINT>(column), name, sql_type, precision);
  }
}

}  // namespace quib
