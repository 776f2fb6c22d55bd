// The built-in globals: calender, clock and now from one reading of the
// clock at the run's start, cr, true and false. Ordinary root variables:
// scripts may assign them.
#include <ctime>

#include "base/clock.h"
#include "driver/clock_globals.h"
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

  // The clock is read now; its conversion to local time waits for a script
  // to reach one of the three (driver/clock_globals.h).
  auto start = static_cast<time_t>(clock_wall_ns() / 1000000000);
  add_global(table, "calender", clock_global_placeholder(VT_DATE, start));
  add_global(table, "clock", clock_global_placeholder(VT_TIME, start));
  add_global(table, "now", clock_global_placeholder(VT_TIMESTAMP, start));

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
