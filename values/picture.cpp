// Picture formatting for format(value, picture): a number picture lays the
// value's digits into its positions (9 and 0, floating runs of # $ * - + (,
// a decimal point, sign positions and literals) with zero suppression,
// floating symbols and signs; a text picture replaces each x or X with the
// next character of the value's text. The result is written over the
// picture in place and always has exactly the picture's length.
//
// Number pictures go in two passes: a scan counts the integer and fraction
// positions and finds the floating run, then a fill walks the picture again
// and rewrites each position, taking digits from the fixed-point text of the
// value kept in the run context's text_buf.
//
// Limits: the digits must fit text_buf (256 characters). A picture with
// more digit positions than that, or a value whose fixed-point text is
// longer, shows `?` in every digit position, as for a value that does not
// fit the picture. A malformed picture whose fill takes more digits than the
// scan counted (a lone `#`, a separator, then a `#` run) shows `?` in the
// extra positions; nothing is ever read beyond the digits made.
#include <cstring>

#include "base/run.h"
#include "base/strings.h"
#include "base/separators.h"
#include "values/picture.h"
#include "values/picture_digits.h"
#include "values/value.h"

namespace quib {

static bool is_symbol(char c) { return c == '#' || c == '$' || c == '*'; }
static bool is_sign(char c) { return c == '-' || c == '+' || c == '('; }

namespace {

// What the scan learns about a picture.
struct PictureShape {
  bool text_picture;
  bool has_point;
  bool paren_close;   // a `(` sign whose `)` follows the last digit position
  int64_t int_count;  // integer digit positions
  int64_t frac_count; // fraction digit positions
  char float_char;    // the floating run's character, or 0
};

// The digits the fill takes, left to right. Past `limit` (the digits made,
// without the final point) every take gives `?`.
struct DigitSource {
  const char* text;
  int64_t pos;
  int64_t limit;
};

// The fill's working state.
struct FillState {
  char* pic;
  int64_t length;
  DigitSource digits;
  bool negative;
  bool paren_close;
  int64_t remaining;   // digit positions left in the current part
  int64_t frac_count;  // fraction positions still to come (0 after the point)
  bool point_pending;
  bool before_point;
  bool suppressing;
  bool run_started;
  bool sign_done;
  char fill_symbol;    // the `$`, `#` or `*` in front of a sign run, or 0
  char float_char;
  // A negative value whose floating sign run ended without meeting a
  // significant digit: the sign (and fill symbol) still to be placed just
  // left of the first digit shown.
  bool sign_pending;
  char pending_sign;
  char pending_fill;
};

}  // namespace

// Counts the positions of a number picture; a picture with no digit
// position before its first x (or none at all) is a text picture.
static PictureShape scan_picture(const char* pic) {
  int64_t count = 0, int_count = 0, close_at = 0;
  bool has_point = false, in_run = false, may_float = true, paren_sign = false;
  char float_char = 0;
  auto start_run = [&](char s) {
    in_run = true;
    may_float = false;
    float_char = s;
    paren_sign = s == '(';
  };
  for (size_t i = 0; pic[i] != '\0'; ++i) {
    char ch = pic[i];
    if (ch == 'x' || ch == 'X') {
      if (count == 0 && int_count == 0) break;  // a text picture
    } else if (ch == '0' || ch == '9') {
      ++count;
      in_run = may_float = false;
    } else if (ch == ')') {
      close_at = count + int_count;
    } else if (is_symbol(ch) || is_sign(ch)) {
      if (in_run) {
        if (ch == float_char) ++count;
      } else if (may_float) {
        char next = pic[i + 1];
        if (is_sign(ch)) {
          paren_sign = ch == '(';
          if (next == ch) start_run(ch);
        } else if (next == ch) {
          start_run(ch);
        } else if (is_sign(next)) {
          ++i;  // the sign after a symbol is not examined itself
          if (pic[i + 1] == next) start_run(next);
        }
      }
    } else if (ch == DECIMAL_POINT && !has_point) {
      int_count = count;
      count = 0;
      in_run = may_float = false;
      has_point = true;
    }
  }
  PictureShape shape = {};
  shape.text_picture = int_count == 0 && count == 0;
  shape.has_point = has_point;
  shape.float_char = float_char;
  if (!has_point) {
    shape.int_count = count;
    shape.frac_count = 0;
  } else {
    shape.int_count = int_count;
    shape.frac_count = count;
  }
  shape.paren_close = paren_sign && close_at == shape.int_count + shape.frac_count;
  return shape;
}

// Text picture: each x or X takes the next character of the value's text,
// a blank once the text is used up, `?` for a null value. The value is
// released.
static void fill_text_picture(RunContext* ctx, ScriptValue* value, char* pic) {
  val_to_text(ctx, value);
  const char* text = nullptr;
  if (value->indicator >= 0 && val_is_text_type(value->type)) text = value->payload.text;
  for (char* p = pic; *p != '\0'; ++p) {
    if (*p != 'x' && *p != 'X') continue;
    if (text == nullptr) {
      *p = '?';
    } else if (*text != '\0') {
      *p = *text++;
    } else {
      *p = ' ';
    }
  }
  val_free(value);
}

// Makes the digits for a number picture in text_buf: the fixed-point text,
// with the read position past a sign, and no digits at all (every take a
// `?`) for a null, a value too large for the integer positions, or one
// whose text does not fit. For every picture the character int_count places
// after the read position must be the point, so integer-only pictures show
// `?` for a value with too many digits too, instead of its high digits.
static DigitSource make_digits(RunContext* ctx, const ScriptValue* v, const PictureShape& shape,
                               bool* negative) {
  DigitSource src = {ctx->text_buf, 0, 0};
  *negative = false;
  ctx->text_buf[0] = '\0';
  if ((v->type != VT_FLOAT && v->type != VT_DECIMAL) || v->indicator < 0) return src;
  int64_t length = v->type == VT_DECIMAL
                       ? pic_fixed_decimal_text(v->payload.text, shape.int_count, shape.frac_count, ctx->text_buf,
                                                sizeof ctx->text_buf)
                       : pic_fixed_text(v->payload.real, shape.int_count, shape.frac_count, ctx->text_buf,
                                        sizeof ctx->text_buf);
  if (length < 0) return src;
  char* text = ctx->text_buf;
  bool minus = text[0] == '-';
  int64_t pos = 0;
  if (minus) {
    if (shape.int_count < length && text[shape.int_count] == DECIMAL_POINT) {
      text[0] = '0';  // the sign took the place of the first integer digit
    } else {
      pos = 1;
    }
  }
  if (shape.int_count == 0) {
    if (text[pos] != '0') return src;  // magnitude 1 or more: no integer position for it
    ++pos;
  }
  int64_t point_at = pos + shape.int_count;
  if (point_at >= length || text[point_at] != DECIMAL_POINT) return src;
  *negative = minus;
  src.pos = pos;
  src.limit = length - 1;
  return src;
}

static void put(FillState* st, int64_t i, char c) {
  if (i >= 0 && i < st->length) st->pic[i] = c;
}

static char read_digit(FillState* st) {
  DigitSource* d = &st->digits;
  char c = d->pos < d->limit ? d->text[d->pos] : '?';
  ++d->pos;
  return c;
}

static char take_digit(FillState* st) {
  --st->remaining;
  return read_digit(st);
}

// The blank of a suppressed position: `*` under a `*` fill.
static char blank_for(char symbol) { return symbol == '*' ? '*' : ' '; }

// When a sign run and its fill symbol meet: a blank sign gives its place to
// the fill symbol.
static void exchange(char* sign, char* fill_symbol) {
  if (*sign == ' ') {
    *sign = *fill_symbol;
    *fill_symbol = ' ';
  }
}

// A floating sign run is ending at position i (a 0, a 9 or the point)
// while still suppressing: a negative value would lose its sign, so keep it
// to place left of the first digit shown.
static void note_unplaced_sign(FillState* st) {
  if (!st->suppressing || st->sign_done || !st->negative || !st->run_started || !is_sign(st->float_char)) return;
  st->sign_pending = true;
  st->pending_sign = st->float_char == '+' ? '-' : st->float_char;
  st->pending_fill = st->fill_symbol;
}

// Places a pending sign just left of position i, and the fill symbol left
// of it: -5 in '---9' gives '  -5', as the run gives ' -42' for -42.
static void place_pending_sign(FillState* st, int64_t i) {
  if (!st->sign_pending) return;
  put(st, i - 1, st->pending_sign);
  if (st->pending_fill != 0) put(st, i - 2, st->pending_fill);
  st->sign_pending = false;
  st->sign_done = true;
}

// `#`, `$`, `*`: a floating symbol run, or the fill symbol of a sign run.
static void fill_symbol_char(FillState* st, int64_t i, char ch) {
  if (st->suppressing) {
    if (ch != st->float_char) {
      put(st, i, ' ');
      return;
    }
    char dg = take_digit(st);
    if (dg == '0' && (st->remaining > 0 || st->frac_count > 0)) {  // a leading zero
      char b = blank_for(st->float_char);
      put(st, i - 1, b);
      put(st, i, st->remaining > 0 ? b : st->float_char);
    } else {
      st->suppressing = false;
      put(st, i - 1, st->float_char);
      put(st, i, dg);
    }
    if (st->remaining == 0) {
      st->suppressing = false;
      st->float_char = 0;
    }
  } else if (st->before_point && ch == st->float_char) {
    if (st->run_started) {
      put(st, i, take_digit(st));
    } else {
      st->run_started = st->suppressing = true;  // the symbol's own slot
    }
  } else if (st->float_char != 0 && i + 2 < st->length && st->pic[i + 1] == st->float_char &&
             st->pic[i + 2] == st->float_char) {
    st->fill_symbol = ch;
  }
}

// One position of a floating sign run while leading zeros are suppressed.
static void fill_sign_run(FillState* st, int64_t i, char ch) {
  --st->remaining;
  char s = ch;
  if (st->negative) {
    if (ch == '+') s = '-';
  } else if (ch != '+') {
    s = blank_for(st->fill_symbol);
  }
  char dg = read_digit(st);
  if (dg == '0') {
    char b = blank_for(st->fill_symbol);
    if (st->fill_symbol != 0) put(st, i - 2, b);
    put(st, i - 1, b);
    put(st, i, b);
    if (st->remaining == 0) {
      if (st->fill_symbol != 0) {
        exchange(&s, &st->fill_symbol);
        put(st, i - 1, st->fill_symbol);
      }
      put(st, i, s);
      st->sign_done = true;
    }
  } else {
    st->suppressing = false;
    if (st->fill_symbol != 0) {
      exchange(&s, &st->fill_symbol);
      put(st, i - 2, st->fill_symbol);
    }
    put(st, i - 1, s);
    put(st, i, dg);
    st->sign_done = true;
  }
  if (st->remaining == 0) {
    st->suppressing = false;
    st->float_char = 0;
    st->fill_symbol = 0;
  }
}

// `-`, `+`, `(`: a floating sign run or a fixed sign position.
static void fill_sign_char(FillState* st, int64_t i, char ch) {
  if (st->suppressing) {
    if (ch == st->float_char) {
      fill_sign_run(st, i, ch);
    } else {
      put(st, i, blank_for(st->fill_symbol));
    }
  } else if (st->before_point) {
    if (ch == st->float_char) {
      if (st->run_started) {
        put(st, i, take_digit(st));
      } else {
        st->run_started = st->suppressing = true;  // the sign's own slot
      }
    } else {
      st->sign_done = true;  // a fixed sign position
      if (ch == '+') {
        if (st->negative) put(st, i, '-');
      } else if (!st->negative) {
        put(st, i, blank_for(st->fill_symbol));
      }
    }
  }
  // After the point a sign character is a literal.
}

// Lays the digits into a number picture, position by position.
static void fill_number_picture(FillState* st) {
  for (int64_t i = 0; i < st->length; ++i) {
    char ch = st->pic[i];
    if (is_symbol(ch)) {
      fill_symbol_char(st, i, ch);
    } else if (is_sign(ch)) {
      fill_sign_char(st, i, ch);
    } else if (ch == ')') {
      if (st->paren_close && st->remaining == 0 && !st->point_pending && !st->negative) put(st, i, ' ');
    } else if (ch == '0') {
      note_unplaced_sign(st);
      char dg = take_digit(st);
      st->suppressing = dg == '0' && st->before_point && (st->suppressing || st->float_char != '0');
      put(st, i, st->suppressing ? ' ' : dg);
      if (!st->suppressing) place_pending_sign(st, i);
      st->float_char = '0';
      st->run_started = false;
    } else if (ch == '9') {
      note_unplaced_sign(st);
      put(st, i, take_digit(st));
      place_pending_sign(st, i);
      st->suppressing = st->run_started = false;
      st->float_char = 0;
    } else if (ch == DECIMAL_POINT && st->point_pending) {
      note_unplaced_sign(st);
      place_pending_sign(st, i);
      st->suppressing = false;
      st->remaining = st->frac_count;
      st->frac_count = 0;
      st->point_pending = st->before_point = false;
      ++st->digits.pos;  // step over the point in the digits
    } else if (st->suppressing) {
      // A literal among leading zeros.
      put(st, i, (st->fill_symbol == '*' || st->float_char == '*') ? '*' : ' ');
    }
    // After the last digit position: a trailing `-` shows only for a
    // negative value, a trailing `+` shows the value's sign.
    if (st->remaining == 0 && !st->point_pending && !st->sign_done) {
      st->sign_done = true;
      if (i + 1 < st->length) {
        char& next = st->pic[i + 1];
        if (next == '-' && !st->negative) next = ' ';
        else if (next == '+' && st->negative) next = '-';
      }
    }
  }
}

// Writes `value` into `picture` in place. The value is used up: converted
// to a number (or text, for a text picture) and released. A null value, or
// text that is not a number, shows `?` in every digit position; so does a
// value that does not fit the integer positions.
void pic_format(RunContext* ctx, ScriptValue* value, char* picture) {
  PictureShape shape = scan_picture(picture);
  if (shape.text_picture) {
    fill_text_picture(ctx, value, picture);
    return;
  }
  val_to_number(ctx, value);
  if (value->type != VT_DECIMAL) val_promote(ctx, value, VT_FLOAT);  // an exact decimal keeps its digits
  FillState st = {};
  st.pic = picture;
  st.length = static_cast<int64_t>(std::strlen(picture));
  st.digits = make_digits(ctx, value, shape, &st.negative);
  st.paren_close = shape.paren_close;
  st.remaining = shape.int_count;
  st.frac_count = shape.frac_count;
  st.point_pending = shape.has_point;
  st.before_point = true;
  st.float_char = shape.float_char;
  fill_number_picture(&st);
  val_free(value);
}

}  // namespace quib
