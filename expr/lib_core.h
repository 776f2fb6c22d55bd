// General named built-ins that belong to no other family.
#pragma once

namespace quib {

struct RunContext;
struct ScriptValue;

// coalesce(a, b, ...): the first argument that is not null, else null.
void lib_coalesce(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
