// Named built-ins about the request: cookies and whether a name exists.
#pragma once

namespace quib {

struct RunContext;
struct ScriptValue;

// cookie(name): the value of the first cookie of that name in HTTP_COOKIE,
// surrounding quotes removed and %XX decoded; null when there is none.
void lib_cookie(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// set_cookie(name, value [, attribute, value]...): the text of a Set-Cookie
// header: name=value with the value percent-encoded, then each attribute
// (Path, Domain, Max-Age, Expires, SameSite, and the flags Secure, HttpOnly,
// Partitioned taking a truth value) in its proper spelling and checked or
// encoded. Null for a name that is no token, an unknown attribute, a value
// an attribute cannot take, or an attribute without its value.
void lib_set_cookie(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// exists(name): true when the text names a script variable of any frame on
// the chain (globals included) or a request variable. Never null.
void lib_exists(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
