// The built-in globals: calender, clock and now from one reading of the local
// clock, cr, true and false. Ordinary root variables: scripts may assign them.
#include <ctime>

#include "base/clock.h"
#include "driver/run.h"
#include "text/symbols.h"

namespace quib {

static void add_global(SymbolTable* table, const char* name, const ScriptValue& value) {
  auto* entry = static_cast<VariableEntry*>(sym_insert(table, name));
  if (!entry) return;  // a global whose insert fails is missing
  entry->flags = 0;
  entry->value = value;
}

SymbolTable* run_make_globals() {
  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  if (!table) return nullptr;

  time_t now = static_cast<time_t>(clock_wall_ns() / 1000000000);
  struct tm local {};
  localtime_r(&now, &local);

  ScriptValue v{};
  v.type = VT_DATE;
  v.payload.date = {static_cast<int16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                    static_cast<uint16_t>(local.tm_mday)};
  add_global(table, "calender", v);

  ScriptValue t{};
  t.type = VT_TIME;
  t.payload.time = {static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec)};
  add_global(table, "clock", t);

  ScriptValue ts{};
  ts.type = VT_TIMESTAMP;
  ts.payload.timestamp = {v.payload.date.year, v.payload.date.month, v.payload.date.day,
                          t.payload.time.hour, t.payload.time.minute, t.payload.time.second, 0};
  add_global(table, "now", ts);

  // Borrowed text: never released, and never written (assignments and
  // conversions make owned copies first).
  static char line_feed[] = "\n";
  ScriptValue cr{};
  cr.type = VT_TEXT_REF;
  cr.payload.text = line_feed;
  add_global(table, "cr", cr);

  ScriptValue b{};
  b.type = VT_BOOL;
  b.payload.boolean = 1;
  add_global(table, "true", b);
  b.payload.boolean = 0;
  add_global(table, "false", b);
  return table;
}

}  // namespace quib
