// General named built-ins that belong to no other family.
#include "expr/lib_core.h"

#include "values/value.h"

namespace quib {

void lib_coalesce(RunContext*, ScriptValue* args, int count, ScriptValue* result) {
  for (int i = 0; i < count; ++i) {
    if (!val_is_null(&args[i])) {
      *result = args[i];  // the value moves: the argument is left null
      val_set_null(&args[i]);
      return;
    }
  }
}

}  // namespace quib
