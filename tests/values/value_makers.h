// Shorthands the values tests use to build records: scalars of every type,
// owned texts, arrays, and the rendered text of a value.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>

#include "values/value.h"

namespace quib {
namespace test_values {

inline ScriptValue integer(int32_t n) {
  ScriptValue v = val_blank(0, VT_INT);
  v.payload.integer = n;
  return v;
}
inline ScriptValue real(double d) {
  ScriptValue v = val_blank(0, VT_FLOAT);
  v.payload.real = d;
  return v;
}
// An owned text: the record must be released with val_free.
inline ScriptValue text(const char* s) {
  ScriptValue v = val_blank(0, VT_TEXT);
  v.payload.text = strdup(s);
  return v;
}
// An exact decimal holding `canonical` (owned: release with val_free).
inline ScriptValue exact(const char* canonical) {
  ScriptValue v = val_blank(0, VT_DECIMAL);
  v.payload.text = strdup(canonical);
  return v;
}
inline ScriptValue boolean(int16_t b) {
  ScriptValue v = val_blank(0, VT_BOOL);
  v.payload.boolean = b;
  return v;
}
inline ScriptValue date(int16_t y, uint16_t m, uint16_t d) {
  ScriptValue v = val_blank(0, VT_DATE);
  v.payload.date = {y, m, d};
  return v;
}
inline ScriptValue time_of_day(uint16_t h, uint16_t m, uint16_t s) {
  ScriptValue v = val_blank(0, VT_TIME);
  v.payload.time = {h, m, s};
  return v;
}
inline ScriptValue stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f) {
  ScriptValue v = val_blank(0, VT_TIMESTAMP);
  v.payload.timestamp = {y, mo, d, h, mi, s, f};
  return v;
}
inline ScriptValue null_of(uint16_t type) {
  ScriptValue v = val_blank(-1, type);
  return v;
}
// An array that owns the given elements.
inline ScriptValue array_of(std::initializer_list<ScriptValue> items) {
  ScriptValue a = {};
  val_new_array(&a, 0, 0);
  for (ScriptValue e : items) val_append(&a, &e);
  return a;
}
inline std::string render(const ScriptValue& v) {
  char buf[RENDER_BUF_SIZE];
  return val_render(&v, buf);
}

}  // namespace test_values
}  // namespace quib
