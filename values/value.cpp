// The value record itself: the null value, release, bit copies and deep
// copies, the walk to the first scalar of an array, and clearing in place.
// Arrays are built and reshaped in array.cpp; conversions live in
// convert.cpp and render.cpp.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/separators.h"
#include "values/value.h"

namespace quib {

// The one shared null: returned by val_deref for an empty array. Callers
// copy from it and never write through it.
static const ScriptValue SHARED_NULL = {-1, VT_BOOL, {}};

const ScriptValue* val_shared_null() { return &SHARED_NULL; }

// The storage-holding side of val_free. An array releases its elements
// first; a negative count (which only a corrupted record could
// carry) releases no elements rather than reading a huge unsigned count.
void val_free_owned(ScriptValue* v) {
  if (val_owns_text(v->type)) {
    std::free(v->payload.text);
  } else if (v->type == VT_ARRAY) {
    ScriptValue* elements = v->payload.elements;
    if (elements != nullptr) {
      for (int64_t i = 0; i < v->indicator; ++i) val_free(&elements[i]);
    }
    std::free(elements);
  }
  val_set_null(v);
}

ScriptValue* val_raw_copy(ScriptValue* dest, const ScriptValue* src) {
  assert(dest != &SHARED_NULL && "the shared null is never written");
  std::memcpy(dest, src, sizeof(ScriptValue));
  return dest;
}

void val_replace(ScriptValue* dest, ScriptValue* src) {
  if (dest == src) return;  // replacing a value with itself keeps it
  val_free(dest);
  val_raw_copy(dest, src);
}

ScriptValue* val_copy_owned(ScriptValue* dest, const ScriptValue* src) {
  if (dest == src) return dest;
  val_raw_copy(dest, src);
  val_deepen(dest);
  return dest;
}

// Gives a bit copy its own storage. Arrays get a fresh block (or become the
// null value when memory runs out); owned text gets a fresh copy (or becomes
// a null text). A null text holds no storage, so its pointer (possibly a
// column buffer that belongs to the original) is dropped. Borrowed text
// stays borrowed.
void val_deepen(ScriptValue* v) {
  if (v->type == VT_ARRAY) {
    if (v->indicator <= 0 || v->payload.elements == nullptr) {
      // Nothing to copy. The copy never shares a block with the original,
      // and a count without a block reads as an empty array.
      v->payload.elements = nullptr;
      v->indicator = 0;
      return;
    }
    size_t count = static_cast<size_t>(v->indicator);
    auto* block = static_cast<ScriptValue*>(std::malloc(count * sizeof(ScriptValue)));
    if (block == nullptr) {
      val_set_null(v);
      return;
    }
    std::memcpy(block, v->payload.elements, count * sizeof(ScriptValue));
    v->payload.elements = block;
    for (size_t i = 0; i < count; ++i) val_deepen(&block[i]);
  } else if (val_owns_text(v->type)) {
    if (v->indicator < 0) {
      v->payload.text = nullptr;
      return;
    }
    v->payload.text = text_dup(v->payload.text);
    if (v->payload.text == nullptr) v->indicator = -1;
  }
}

// Follows first elements down to a scalar. [[7, 8], 9] gives 7; an empty
// array (at any depth) gives the shared null; an array whose block is
// missing gives null, as does a null argument.
const ScriptValue* val_deref_array(const ScriptValue* v) {
  while (v != nullptr && v->type == VT_ARRAY && v->indicator > 0) {
    if (v->payload.elements == nullptr) return nullptr;
    v = &v->payload.elements[0];
  }
  if (v != nullptr && v->type == VT_ARRAY) return &SHARED_NULL;
  return v;
}

// Makes a value null but keeps its type; an array keeps its shape and
// clears every element. The payload of a cleared scalar is zeroed, as for
// any null of a type.
void val_clear(ScriptValue* v) {
  if (v->type == VT_ARRAY) {
    if (v->payload.elements == nullptr) return;
    for (int64_t i = 0; i < v->indicator; ++i) val_clear(&v->payload.elements[i]);
    return;
  }
  if (val_owns_text(v->type)) std::free(v->payload.text);
  val_clear_payload(&v->payload);
  v->indicator = -1;
}

}  // namespace quib
