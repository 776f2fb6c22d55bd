// Sessions and form tokens for scripts: statements that start, renew and end
// the page's session and write its values, and functions that read them.
// The values live in the server's store (db/session_store.h), never in the
// cookie; the cookie carries only the session's random id.
//
//   {session_start}                         resume, or begin a new session
//   {session_set "user", name}              one value (null removes it)
//   {session_get("user")}                   its text, or null
//   {session_renew}                         a new id (and token) at sign-in
//   {session_end}                           sign-out: values gone, cookie expired
//   <input type=hidden name=form_token value="{form_token()}">
//   {form_check}                            a POST without the token: 403, page ends
//
// The cookie is a `Set-Cookie` header line written where `header` writes
// its lines, so these statements belong before `header_end`; once the
// header block has ended a new cookie is refused (MSG_BAD_HEADER) and the
// session goes on without it. The cookie is quib_session=ID; Path (from
// QUIB_SESSION_PATH, default /); HttpOnly; SameSite=Lax; and Secure when the
// request came over HTTPS (HTTPS=on, REQUEST_SCHEME=https, or the operator's
// QUIB_SESSION_SECURE=1).
//
// form_check passes the safe methods (GET, HEAD, OPTIONS, none). Any other
// request needs a live session that the request's cookie names (it makes
// none) and a form_token field, sent once, equal to its token; otherwise it
// writes a 403 response where the header block is still open and silences
// every frame, so that nothing more of the page runs; after the block has
// ended the page is cut short there and the run's status is 102.
//
// Without a store (neither QUIB_SESSION_DIR nor QUIB_SESSION_DB set) or when
// the store cannot be reached, the first statement that needs it is refused
// (MSG_REFUSED, once per run), error is set, and the functions give null.
#pragma once
#include <cstdint>
#include <string>

namespace quib {

struct RunContext;
struct ScriptValue;
struct SourceBuffer;
struct Token;

constexpr const char* SESSION_COOKIE = "quib_session";
constexpr const char* FORM_TOKEN_FIELD = "form_token";
constexpr const char* SESSION_PATH_ENV = "QUIB_SESSION_PATH";
constexpr const char* SESSION_SECURE_ENV = "QUIB_SESSION_SECURE";

// The id offered by the request's cookie header (HTTP_COOKIE), or "" when
// it offers none: the first quib_session cookie.
std::string lib_session_cookie_id(const char* cookie_header);
// The Set-Cookie value for `id` ("" ends the session: an expired cookie).
std::string lib_session_cookie(const std::string& id);

int16_t lib_session_start(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t lib_session_set(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t lib_session_renew(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t lib_session_end(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);
int16_t lib_form_check(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t block_mode);

// session_get(name): the value's text, null when unset or without a session.
void lib_session_get(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// session_is_new(): True when session_start began a new session in this
// run, False when it resumed one, null without a session.
void lib_session_is_new(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
// form_token(): the session's form token (base64url), null without a session.
void lib_form_token(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

// Releases the run's session (closing the store's connection); at run end.
void lib_session_release(RunContext* ctx);

}  // namespace quib
