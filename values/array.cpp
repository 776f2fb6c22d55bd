// Arrays of values: construction, growth one element at a time, splitting a
// scalar into one-character texts, joining an array into one text, and
// assignment with conversion to the destination's type or shape. Used by
// declarations and `set`, request decoding, array literals and the text
// functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/separators.h"
#include "values/value.h"

namespace quib {

// Largest element count whose block size still fits a size_t.
static constexpr int64_t MAX_ELEMENTS = static_cast<int64_t>(SIZE_MAX / sizeof(ScriptValue) / 2);

// Makes `v` an array of `count` zero-filled elements; with a non-zero
// element type each element becomes a null of that type. A count of 0 (or a
// negative count, treated as 0: an array is never null) has no block. When
// memory runs out the value becomes the null value. The old content is not
// released.
void val_new_array(ScriptValue* v, int64_t count, uint16_t element_type) {
  if (count < 0) count = 0;
  v->type = VT_ARRAY;
  v->flags = 0;
  v->indicator = count;
  val_clear_payload(&v->payload);
  v->payload.elements = nullptr;
  if (count == 0) return;
  ScriptValue* block = nullptr;
  if (count <= MAX_ELEMENTS) {
    block = static_cast<ScriptValue*>(std::calloc(static_cast<size_t>(count), sizeof(ScriptValue)));
  }
  if (block == nullptr) {
    val_set_null(v);
    return;
  }
  if (element_type != 0) {
    for (int64_t i = 0; i < count; ++i) {
      block[i].type = element_type;
      block[i].indicator = -1;
    }
  }
  v->payload.elements = block;
}

// Appends `element` to `array`, taking ownership of it in every case. A
// scalar becomes the first element of a new array. The block grows by
// exactly one element per call. When memory runs out the array is released
// (not just forgotten) and becomes the null value, and the element is
// released too.
void val_append(ScriptValue* array, ScriptValue* element) {
  if (array->type != VT_ARRAY) {
    ScriptValue scalar;
    val_raw_copy(&scalar, array);
    val_new_array(array, 1, 0);
    if (array->type == VT_ARRAY) {
      val_raw_copy(&array->payload.elements[0], &scalar);
    } else {
      val_free(&scalar);
    }
  }
  if (array->type == VT_ARRAY) {
    int64_t count = array->indicator < 0 ? 0 : array->indicator;
    void* grown = nullptr;
    if (count < MAX_ELEMENTS) {
      grown = std::realloc(array->payload.elements, static_cast<size_t>(count + 1) * sizeof(ScriptValue));
    }
    if (grown == nullptr) {
      val_free(array);
    } else {
      array->payload.elements = static_cast<ScriptValue*>(grown);
      val_raw_copy(&array->payload.elements[count], element);
      array->indicator = count + 1;
      return;
    }
  }
  val_free(element);
}

// Turns a scalar into an array of one-character owned texts, rendering it
// first: 123 gives ["1", "2", "3"]. A null or empty text gives an empty
// array. An array is left as it is. A character whose two-byte text cannot
// be allocated becomes a null element.
void val_split_chars(RunContext* ctx, ScriptValue* v) {
  if (v->type == VT_ARRAY) return;
  ScriptValue scalar;
  val_raw_copy(&scalar, v);
  val_to_text(ctx, &scalar);
  val_new_array(v, 0, 0);
  if (scalar.indicator >= 0 && val_is_text_type(scalar.type) && scalar.payload.text != nullptr &&
      scalar.payload.text[0] != '\0') {
    size_t length = std::strlen(scalar.payload.text);
    auto* block = static_cast<ScriptValue*>(std::calloc(length, sizeof(ScriptValue)));
    if (block != nullptr) {
      for (size_t i = 0; i < length; ++i) {
        block[i].type = VT_TEXT;
        auto* one = static_cast<char*>(std::malloc(2));
        if (one == nullptr) {
          block[i].indicator = -1;
          continue;
        }
        one[0] = scalar.payload.text[i];
        one[1] = '\0';
        block[i].payload.text = one;
        block[i].indicator = 0;
      }
      v->payload.elements = block;
      v->indicator = static_cast<int64_t>(length);
    }
  }
  val_free(&scalar);
}

// Turns an array into one owned text: nested arrays are joined first, each
// element is rendered, and the pieces are concatenated with no separator;
// null elements add nothing (["a", null, "b"] gives "ab"). A scalar is
// converted to text. When memory runs out the value becomes the null value.
void val_join(RunContext* ctx, ScriptValue* v) {
  if (v->type != VT_ARRAY) {
    val_to_text(ctx, v);
    return;
  }
  char* joined = text_dup("");
  size_t length = 0;
  ScriptValue* elements = v->payload.elements;
  for (int64_t i = 0; joined != nullptr && elements != nullptr && i < v->indicator; ++i) {
    ScriptValue* e = &elements[i];
    val_join(ctx, e);
    if (e->indicator < 0 || !val_is_text_type(e->type) || e->payload.text == nullptr) continue;
    size_t piece = std::strlen(e->payload.text);
    auto* grown = static_cast<char*>(std::realloc(joined, length + piece + 1));
    if (grown == nullptr) {
      std::free(joined);
      joined = nullptr;
      break;
    }
    joined = grown;
    std::memcpy(joined + length, e->payload.text, piece + 1);
    length += piece;
  }
  val_free(v);
  if (joined != nullptr) {
    v->type = VT_TEXT;
    v->payload.text = joined;
    v->indicator = 0;
  }
}

// Element-wise assignment between two arrays: the destination keeps its
// count; elements beyond the source's count are cleared, extra source
// elements are ignored.
static void assign_elements(RunContext* ctx, ScriptValue* dest, const ScriptValue* src) {
  ScriptValue* d = dest->payload.elements;
  const ScriptValue* s = src->payload.elements;
  int64_t src_count = s == nullptr ? 0 : src->indicator;
  for (int64_t i = 0; d != nullptr && i < dest->indicator; ++i) {
    if (i < src_count) {
      val_assign(ctx, &d[i], &s[i]);
    } else {
      val_clear(&d[i]);
    }
  }
}

// Assignment that keeps the destination's type, or its shape when it is an
// array. A scalar destination takes the source's first scalar converted to
// its type (a failed conversion leaves a null of that type). An array
// destination takes the source element by element, or, for a scalar source,
// one character of the source's text per element: "123" into three VT_INT
// elements gives 1, 2, 3. The source is copied before the destination is
// released, so assigning a value (or one of its elements) to itself is safe.
void val_assign(RunContext* ctx, ScriptValue* dest, const ScriptValue* src) {
  if ((src->type == VT_INT || src->type == VT_FLOAT) && dest->type == src->type) {
    // A number into a variable of its own type: the copy below, with
    // nothing to release or convert.
    *dest = *src;
    return;
  }
  if (dest->type != VT_ARRAY) {
    uint16_t type = dest->type;
    const ScriptValue* scalar = val_deref(src);
    if (scalar == nullptr) scalar = val_shared_null();
    ScriptValue copy;
    val_copy(&copy, scalar);
    val_free(dest);
    val_raw_copy(dest, &copy);
    val_convert(ctx, dest, type);
    return;
  }
  if (src->type == VT_ARRAY) {
    if (src == dest) {
      // Each element would be assigned to itself: only conversions could
      // change, and every element already has its own type.
      return;
    }
    assign_elements(ctx, dest, src);
    return;
  }
  ScriptValue chars;
  val_copy(&chars, src);
  val_split_chars(ctx, &chars);
  if (chars.type == VT_ARRAY) {
    assign_elements(ctx, dest, &chars);
  } else {
    val_clear(dest);
  }
  val_free(&chars);
}

}  // namespace quib
