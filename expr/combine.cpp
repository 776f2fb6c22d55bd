// The binary operator rules: acc := acc op right, for the arithmetic,
// logical, comparison and `like` codes. Right operands are always released.
// Operands are converted in place by the value conversions; comparisons
// and `like` read texts through the rendering buffer on the stack, so no
// operator allocates.
#include <cmath>
#include <cstring>

#include "base/run.h"
#include "expr/expr.h"
#include "expr/internal.h"
#include "text/lex.h"
#include "values/decimal.h"
#include "values/value.h"

namespace quib {

namespace {

void set_bool(ScriptValue* v, bool b) {
  v->type = VT_BOOL;
  v->indicator = 0;
  v->payload.boolean = b ? 1 : 0;
}

bool is_number(const ScriptValue* v) {
  return v->type == VT_INT || v->type == VT_FLOAT || v->type == VT_DECIMAL;
}

double as_double(const ScriptValue* v) {
  if (v->type == VT_DECIMAL) return val_decimal_to_double(v->payload.text);
  return v->type == VT_INT ? static_cast<double>(v->payload.integer) : v->payload.real;
}

// Two numbers that meet exactly: an exact decimal with an integer or another
// exact decimal. A float on either side makes the meeting inexact.
bool exact_pair(const ScriptValue* a, const ScriptValue* b) {
  return (a->type == VT_DECIMAL || b->type == VT_DECIMAL) && a->type != VT_FLOAT && b->type != VT_FLOAT;
}

// The canonical digits of a non-null integer or exact decimal, in `buf`
// (24 bytes) for an integer.
const char* exact_digits(const ScriptValue* v, char* buf) {
  if (v->type == VT_DECIMAL) return v->payload.text;
  int32_t n = v->payload.integer;
  uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = buf;
  if (n < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return buf;
}

// * + - between exact operands: the exact result (a sum keeps the larger
// scale, a product the sum of the scales); null beyond the decimal digit
// limit. Division is not exact: it goes the float way.
void decimal_arith(ScriptValue* acc, uint16_t op, const ScriptValue* right) {
  char a_buf[24], b_buf[24];
  const char* a = exact_digits(acc, a_buf);
  const char* b = exact_digits(right, b_buf);
  char* r = op == OP_MUL ? val_decimal_mul(a, b) : val_decimal_add(a, b, op == OP_SUB);
  val_free(acc);
  val_decimal_set(acc, r);
}

double float_arith(uint16_t op, double a, double b) {
  switch (op) {
    case OP_MUL:
      return a * b;
    case OP_ADD:
      return a + b;
    case OP_SUB:
      return a - b;
    default:  // OP_DIV: a zero divisor gives an infinity or a NaN
      return a / b;
  }
}

// * / + -: both operands made numbers (texts parsed, booleans 0 or 1, dates
// their yyyymmddhhmmss number); integers meet floats as floats. Exact
// decimals meet integers and each other exactly for * + -, and as floats
// for / and with a float. A null operand, or one that is no number, makes
// the result null.
void arithmetic(RunContext* ctx, ScriptValue* acc, uint16_t op, ScriptValue* right) {
  if (val_is_null(acc)) return;  // acc stays the null it is
  if (val_is_null(right)) {
    val_free(acc);
    return;
  }
  val_to_number(ctx, acc);
  val_to_number(ctx, right);
  if (val_is_null(acc) || val_is_null(right) || !is_number(acc) || !is_number(right)) {
    val_free(acc);
    return;
  }
  if (op != OP_DIV && exact_pair(acc, right)) {
    decimal_arith(acc, op, right);
    return;
  }
  if (acc->type == VT_INT && right->type == VT_INT) {
    int32_t r = 0;
    if (!expr_int_arith(op, acc->payload.integer, right->payload.integer, &r)) {
      val_set_null(acc);
      return;
    }
    acc->payload.integer = r;
  } else {
    double r = float_arith(op, as_double(acc), as_double(right));
    val_free(acc);  // an exact decimal's digits
    acc->type = VT_FLOAT;
    acc->payload.real = r;
  }
  acc->indicator = 0;
}

// A truth value in three states: -1 null, 0 false, 1 true. Text owned by
// the value is released by the conversion.
int truth(ScriptValue* v) {
  bool null = val_is_null(v);
  int16_t b = val_to_bool(v);
  return null ? -1 : (b != 0 ? 1 : 0);
}

// Three-valued and/or over the operands' truth values: for `and` false wins
// over null and null over true; for `or` true wins over null and null over
// false. Both operands have always been evaluated: no short-circuit.
void logic(ScriptValue* acc, uint16_t op, ScriptValue* right) {
  int a = truth(acc), b = truth(right);
  int r;
  if (op == OP_AND)
    r = (a == 0 || b == 0) ? 0 : (a < 0 || b < 0) ? -1 : 1;
  else
    r = (a == 1 || b == 1) ? 1 : (a < 0 || b < 0) ? -1 : 0;
  val_free(acc);
  if (r >= 0) set_bool(acc, r == 1);
}

// = < > <> <= >=. NaN, which only float division by zero makes, is
// unordered as in IEEE arithmetic: every comparison with it is false except
// <>, rather than the "equal" a plain three-way order would give.
void comparison(RunContext* ctx, ScriptValue* acc, uint16_t op, const ScriptValue* right) {
  int order = 0;
  int kind = expr_order(ctx, acc, right, &order);
  val_free(acc);
  if (kind == 0) return;  // null
  if (kind == 2) {
    set_bool(acc, op == OP_NE);
    return;
  }
  bool b = false;
  switch (op) {
    case OP_EQ: b = order == 0; break;
    case OP_LT: b = order < 0; break;
    case OP_GT: b = order > 0; break;
    case OP_NE: b = order != 0; break;
    case OP_LE: b = order <= 0; break;
    default:    b = order >= 0; break;  // OP_GE
  }
  set_bool(acc, b);
}

// text like pattern, both rendered as text (so 123 like "1%" is true), with
// the backslash as the escape character. A null on either side gives null.
void like(ScriptValue* acc, const ScriptValue* right) {
  bool usable = !val_is_null(acc) && !val_is_null(right) && acc->type != VT_ARRAY &&
                right->type != VT_ARRAY;
  bool match = false;
  if (usable) {
    char text_buf[RENDER_BUF_SIZE], pattern_buf[RENDER_BUF_SIZE];
    const char* text = val_render(acc, text_buf);
    const char* pattern = val_render(right, pattern_buf);
    if (!text) text = "";
    if (!pattern) pattern = "";
    match = expr_like(text, std::strlen(text), pattern, std::strlen(pattern), '\\') == 1;
  }
  val_free(acc);
  if (usable) set_bool(acc, match);
}

}  // namespace

int expr_order(RunContext* ctx, const ScriptValue* a, const ScriptValue* b, int* order) {
  if (!a || !b || val_is_null(a) || val_is_null(b)) return 0;
  if (a->type == VT_ARRAY || b->type == VT_ARRAY) return 0;
  if (val_is_text_type(a->type) || val_is_text_type(b->type)) {
    // Text order: unsigned bytes, case-sensitive, a prefix is the smaller.
    // The non-text side is compared in its rendered form.
    char a_buf[RENDER_BUF_SIZE], b_buf[RENDER_BUF_SIZE];
    const char* ta = val_render(a, a_buf);
    const char* tb = val_render(b, b_buf);
    int c = std::strcmp(ta ? ta : "", tb ? tb : "");  // compares as unsigned char
    *order = (c > 0) - (c < 0);
    return 1;
  }
  // Numbers. Non-text scalars own no storage, so converting bit copies of
  // them leaves the operands untouched.
  ScriptValue x = *a, y = *b;
  val_to_number(ctx, &x);
  val_to_number(ctx, &y);
  if (val_is_null(&x) || val_is_null(&y) || !is_number(&x) || !is_number(&y)) return 0;
  if (x.type == VT_INT && y.type == VT_INT) {
    *order = (x.payload.integer > y.payload.integer) - (x.payload.integer < y.payload.integer);
    return 1;
  }
  if (exact_pair(&x, &y)) {  // every digit counts: no rounding to double
    char x_buf[24], y_buf[24];
    *order = val_decimal_compare(exact_digits(&x, x_buf), exact_digits(&y, y_buf));
    return 1;
  }
  double dx = as_double(&x), dy = as_double(&y);
  if (std::isnan(dx) || std::isnan(dy)) return 2;
  *order = (dx > dy) - (dx < dy);
  return 1;
}

// acc := acc op right for every two-operand code (and `not`, whose operand
// arrives as right). An unknown code makes acc null. right is released.
void expr_combine(RunContext* ctx, ScriptValue* acc, uint16_t op, ScriptValue* right) {
  if (expr_combine_ints(acc, op, right)) return;
  switch (op) {
    case OP_MUL:
    case OP_DIV:
    case OP_ADD:
    case OP_SUB:
      arithmetic(ctx, acc, op, right);
      break;
    case OP_EQ:
    case OP_LT:
    case OP_GT:
    case OP_NE:
    case OP_LE:
    case OP_GE:
      comparison(ctx, acc, op, right);
      break;
    case OP_LIKE:
      like(acc, right);
      break;
    case OP_NOT:
      // The operand, made a truth value and negated; null stays null.
      val_replace(acc, right);
      val_to_bool(acc);
      if (!val_is_null(acc)) acc->payload.boolean = acc->payload.boolean ? 0 : 1;
      return;  // right has moved into acc
    case OP_AND:
    case OP_OR:
      logic(acc, op, right);
      break;
    default:
      val_free(acc);
      break;
  }
  val_free(right);
}

}  // namespace quib
