// Fuzz target: pictures and date and time texts. The input's first byte
// picks the value kind; the rest, up to a NUL, is the picture (for a
// number, a date or a text) or the date or time text to read.
#include <cassert>
#include <cstring>

#include "fuzz_common.h"
#include "values/datetime.h"
#include "values/picture.h"
#include "values/value.h"

using namespace quib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  char* text = fuzz::input_text(data + 1, size - 1);
  if (!text) return 0;
  fuzz::FuzzRun run;
  ScriptValue v;
  val_set_null(&v);
  switch (data[0] % 5) {
    case 0: v.type = VT_FLOAT, v.indicator = 0, v.payload.real = -1234.5678; break;
    case 1: v.type = VT_INT, v.indicator = 0, v.payload.integer = INT32_MIN; break;
    case 2: v.type = VT_DATE, v.indicator = 0, v.payload.date = {2026, 12, 22}; break;
    case 3: v.type = VT_TEXT_REF, v.indicator = 0, v.payload.text = const_cast<char*>("text value"); break;
    default: {  // the date and time readers
      DateFields d{};
      TimeFields t{};
      const char* end = nullptr;
      val_parse_date(&d, text, &end);
      assert(end >= text && end <= text + strlen(text));
      val_parse_time(&t, text, &end);
      assert(end >= text && end <= text + strlen(text));
      free(text);
      return 0;
    }
  }
  size_t length = strlen(text);
  pic_format(run.ctx(), &v, text);
  assert(strlen(text) == length);  // the result has the picture's length
  val_free(&v);
  free(text);
  return 0;
}
