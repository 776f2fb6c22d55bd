// Picture formatting: writes a value into a picture text in place, for the
// built-in format(value, picture). The result always has exactly the
// picture's length. The value is used up (converted in place, released for a
// text picture). Digits are laid out in the run context's text_buf.
#pragma once

#include "values/value.h"

namespace quib {

void pic_format(RunContext* ctx, ScriptValue* value, char* picture);

}  // namespace quib
