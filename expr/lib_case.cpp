// Character-aware case mapping: uppercase(s) and lowercase(s). Simple
// one-to-one mapping of letters, so a text keeps its number of characters
// (ß stays ß, no locale applies: i and I pair as in English). Covered: ASCII,
// Latin-1, Latin Extended-A and -B, the paired letters of Latin Extended
// Additional, Greek, Cyrillic (with its supplement), Armenian,
// the fullwidth Latin letters and Deseret. Other characters, and invalid
// bytes, are copied unchanged. The keywords upper and lower stay ASCII-only.
#include <cstring>

#include "base/utf8.h"
#include "expr/lib_text.h"
#include "values/value.h"

namespace quib {

namespace {

// A block where capital and small letters alternate, the capital on the even
// (or, with `odd`, the odd) code points.
struct PairedRange {
  int32_t first, last;
  bool capital_odd;
};
constexpr PairedRange PAIRED[] = {
    {0x0100, 0x012F, false}, {0x0132, 0x0137, false}, {0x0139, 0x0148, true},  {0x014A, 0x0177, false},
    {0x0179, 0x017E, true},  {0x01CD, 0x01DC, true},  {0x01DE, 0x01EF, false}, {0x01F8, 0x021F, false},
    {0x0222, 0x0233, false}, {0x03D8, 0x03EF, false}, {0x0460, 0x0481, false}, {0x048A, 0x04BF, false},
    {0x04C1, 0x04CE, true},  {0x04D0, 0x052F, false}, {0x1E00, 0x1E95, false}, {0x1EA0, 0x1EFF, false},
    // Latin Extended-B outside the blocks above (Vietnamese o and u with
    // horn, African letters) and the archaic Greek pairs.
    {0x0182, 0x0185, false}, {0x0187, 0x0188, true},  {0x018B, 0x018C, true},  {0x0191, 0x0192, true},
    {0x0198, 0x0199, false}, {0x01A0, 0x01A5, false}, {0x01A7, 0x01A8, true},  {0x01AC, 0x01AD, false},
    {0x01AF, 0x01B0, true},  {0x01B3, 0x01B6, true},  {0x01B8, 0x01B9, false}, {0x01BC, 0x01BD, false},
    {0x01F4, 0x01F5, false}, {0x023B, 0x023C, true},  {0x0241, 0x0242, true},  {0x0246, 0x024F, false},
    {0x0370, 0x0373, false}, {0x0376, 0x0377, false}, {0x03F7, 0x03F8, true},  {0x03FA, 0x03FB, false},
};

// A block of capitals whose small letters lie `delta` code points higher.
struct ShiftedRange {
  int32_t first, last, delta;
};
constexpr ShiftedRange SHIFTED[] = {
    {0x0041, 0x005A, 32}, {0x00C0, 0x00D6, 32},  {0x00D8, 0x00DE, 32},  {0x0388, 0x038A, 37},
    {0x0391, 0x03A1, 32}, {0x03A3, 0x03AB, 32},  {0x038E, 0x038F, 63},  {0x0400, 0x040F, 80},
    {0x0410, 0x042F, 32}, {0x0531, 0x0556, 48},  {0xFF21, 0xFF3A, 32},  {0x10400, 0x10427, 40},
};

// Single pairs outside those blocks: capital, small. The blocks above are
// searched first, so a pair whose capital has its own small letter there
// (I and dotless i, S and long s, Greek capital mu and the micro sign,
// sigma and final sigma) maps only upward, and dotted capital I lowers to i.
struct Pair {
  int32_t capital, small;
};
constexpr Pair SINGLES[] = {
    {0x0178, 0x00FF}, {0x0386, 0x03AC}, {0x038C, 0x03CC}, {0x04C0, 0x04CF}, {0x01C4, 0x01C6},
    {0x01C7, 0x01C9}, {0x01CA, 0x01CC}, {0x01F1, 0x01F3}, {0x0130, 0x0069}, {0x0049, 0x0131},
    {0x039C, 0x00B5}, {0x03A3, 0x03C2}, {0x0053, 0x017F},
    // Latin Extended-B capitals whose small letters lie elsewhere.
    {0x0181, 0x0253}, {0x0186, 0x0254}, {0x0189, 0x0256}, {0x018A, 0x0257}, {0x018E, 0x01DD},
    {0x018F, 0x0259}, {0x0190, 0x025B}, {0x0193, 0x0260}, {0x0194, 0x0263}, {0x0196, 0x0269},
    {0x0197, 0x0268}, {0x019C, 0x026F}, {0x019D, 0x0272}, {0x019F, 0x0275}, {0x01A6, 0x0280},
    {0x01A9, 0x0283}, {0x01AE, 0x0288}, {0x01B1, 0x028A}, {0x01B2, 0x028B}, {0x01B7, 0x0292},
    {0x01F6, 0x0195}, {0x01F7, 0x01BF}, {0x0220, 0x019E}, {0x023A, 0x2C65}, {0x023D, 0x019A},
    {0x023E, 0x2C66}, {0x0243, 0x0180}, {0x0244, 0x0289}, {0x0245, 0x028C}, {0x037F, 0x03F3},
    {0x03CF, 0x03D7}, {0x03F9, 0x03F2}, {0x03FD, 0x037B}, {0x03FE, 0x037C}, {0x03FF, 0x037D},
};
}  // namespace

int32_t lib_to_upper(int32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;  // ASCII, most of any text, without the tables
  for (const ShiftedRange& r : SHIFTED)
    if (cp >= r.first + r.delta && cp <= r.last + r.delta) return cp - r.delta;
  for (const PairedRange& r : PAIRED)
    if (cp >= r.first && cp <= r.last && ((cp & 1) != 0) != r.capital_odd) return cp - 1;
  for (const Pair& p : SINGLES)
    if (cp == p.small) return p.capital;
  if (cp == 0x01C5 || cp == 0x01C8 || cp == 0x01CB || cp == 0x01F2) return cp - 1;  // title-case digraphs
  return cp;
}

int32_t lib_to_lower(int32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  for (const ShiftedRange& r : SHIFTED)
    if (cp >= r.first && cp <= r.last) return cp + r.delta;
  for (const PairedRange& r : PAIRED)
    if (cp >= r.first && cp <= r.last && ((cp & 1) != 0) == r.capital_odd) return cp + 1;
  for (const Pair& p : SINGLES)
    if (cp == p.capital) return p.small;
  if (cp == 0x01C5 || cp == 0x01C8 || cp == 0x01CB || cp == 0x01F2) return cp + 1;  // title-case digraphs
  return cp;
}

namespace {

void map_case(RunContext* ctx, ScriptValue* args, ScriptValue* result, int32_t (*map)(int32_t)) {
  const char* text = lib_arg_text(ctx, &args[0]);
  if (text == nullptr) return;
  const char* end = text + std::strlen(text);
  std::string out;
  out.reserve(static_cast<size_t>(end - text));
  int32_t cp;
  for (const char* p = text; p < end;) {
    int len = utf8_decode(p, end, &cp);
    if (cp == UTF8_INVALID) {
      out.push_back(*p);  // an invalid byte is kept as it is
    } else {
      char buf[4];
      out.append(buf, static_cast<size_t>(utf8_encode(map(cp), buf)));
    }
    p += len;
  }
  lib_set_text(result, out);
}

}  // namespace

void lib_uppercase(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  map_case(ctx, args, result, lib_to_upper);
}
void lib_lowercase(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  map_case(ctx, args, result, lib_to_lower);
}

}  // namespace quib
