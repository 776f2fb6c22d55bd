// Sessions and form tokens for scripts (see lib_session.h).
#include "expr/lib_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/run.h"
#include "db/session_store.h"
#include "expr/expr.h"
#include "expr/lib_args.h"
#include "expr/lib_http.h"
#include "expr/lib_random.h"
#include "text/lex.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

// The run's session: the operator's settings, the store's connection and
// the session it holds. Owned by the run context, released at run end.
struct WebSession {
  SessionConfig config;
  SessionStore store;
  SessionRecord record;
  bool live = false;    // a session was started (or resumed) and not ended
  bool failed = false;  // the store is not set or cannot be reached: said once
};

namespace {

bool secure_request() {
  const char* https = getenv("HTTPS");
  const char* scheme = getenv("REQUEST_SCHEME");
  const char* forced = getenv(SESSION_SECURE_ENV);
  return (https && (strcasecmp(https, "on") == 0 || strcmp(https, "1") == 0)) ||
         (scheme && strcasecmp(scheme, "https") == 0) || (forced && strcmp(forced, "1") == 0);
}

// The operator's cookie path: it must start with '/' and hold nothing that
// would end the attribute; anything else gives "/".
std::string cookie_path() {
  const char* p = getenv(SESSION_PATH_ENV);
  if (!p || *p != '/') return "/";
  for (const char* c = p; *c; ++c)
    if (*c == ';' || static_cast<unsigned char>(*c) < 0x21 || *c == 0x7f) return "/";
  return p;
}

// Writes the cookie header line; false (reported) once the block has ended.
bool write_cookie(RunContext* ctx, const SourceBuffer* src, const std::string& id) {
  std::string value = lib_session_cookie(id);
  if (ctx->headers_ended || !lib_header_value_ok(value.c_str())) {
    run_report(ctx, src, "Set-Cookie", MSG_BAD_HEADER);
    return false;
  }
  fprintf(ctx->out, "Set-Cookie: %s\n", value.c_str());
  return true;
}

void refuse(RunContext* ctx, const SourceBuffer* src, const char* detail) {
  run_report(ctx, src, detail, MSG_REFUSED);
  ctx->error_flag = 1;
}

// The run's store, connected; null (reported, and only once a run) when no
// store is set or it cannot be reached.
WebSession* store(RunContext* ctx, const SourceBuffer* src, const char* who) {
  WebSession* s = ctx->web_session;
  if (!s) s = ctx->web_session = new WebSession();
  if (s->failed) {
    ctx->error_flag = 1;
    return nullptr;
  }
  std::string error;
  const char* why = nullptr;
  if (ctx->sandboxed)  // a test harness's run reaches no database
    why = "no session store in a sandboxed run";
  else if (!sess_config_from_env(&s->config))
    why = "no session store set";
  else {
    sess_private_file(s->config);
    if (!s->store.open(s->config.connect, &error)) why = "the session store cannot be reached";
  }
  if (!why) return s;
  if (!error.empty()) run_log_escaped("session store: %s\n", error.c_str());
  s->failed = true;
  refuse(ctx, src, (std::string(who) + ": " + why).c_str());
  return nullptr;
}

// The run's live session: the one already started, else the one the
// request's cookie names, else (with `create`) a new one, whose cookie is
// written. Null when there is none; the store's failures are reported.
WebSession* start(RunContext* ctx, const SourceBuffer* src, const char* who, bool create) {
  if (ctx->web_session && ctx->web_session->live) return ctx->web_session;
  WebSession* s = store(ctx, src, who);
  if (!s) return nullptr;
  std::string offered = lib_session_cookie_id(getenv("HTTP_COOKIE"));
  int64_t now = static_cast<int64_t>(time(nullptr));
  bool ok, found = true;
  if (create)
    ok = sess_begin(&s->store, s->config, offered.c_str(), now, &s->record);
  else
    ok = sess_resume(&s->store, s->config, offered.c_str(), now, &s->record, &found);
  if (!ok) {
    refuse(ctx, src, (std::string(who) + ": the session store failed").c_str());
    return nullptr;
  }
  if (!found) return nullptr;
  s->live = true;
  ctx->error_flag = 0;
  if (s->record.is_new && !write_cookie(ctx, src, s->record.id)) ctx->error_flag = 1;
  return s;
}

WebSession* live_session(RunContext* ctx) {
  return ctx->web_session && ctx->web_session->live ? ctx->web_session : nullptr;
}

// Reads one expression of a statement's arguments into `value`.
void read_argument(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* value) {
  val_set_null(value);
  (void)expr_eval(ctx, src, tok, value);
}

// The text the request sent under `name`, or null; null too when the name
// came more than once (an array): a form sends its token once.
const char* request_text(RunContext* ctx, const char* name) {
  if (!ctx->request_vars) return nullptr;
  auto* entry = static_cast<VariableEntry*>(sym_find(ctx->request_vars, name));
  if (!entry || entry->value.type == VT_ARRAY) return nullptr;
  const ScriptValue* v = val_deref(&entry->value);
  return !val_is_null(v) && val_is_text_type(v->type) ? v->payload.text : nullptr;
}

// The request may change data: everything but the safe methods.
bool unsafe_method() {
  const char* m = getenv("REQUEST_METHOD");
  if (!m) return false;
  return strcmp(m, "GET") != 0 && strcmp(m, "HEAD") != 0 && strcmp(m, "OPTIONS") != 0;
}

// A refused request: the 403 response where the header block is still
// open (else the page is cut short and the run's status is
// EXIT_OUTPUT_FAILED), and the rest of the page silenced as a `break` silences a frame,
// on every frame of the chain, so nothing further runs or is written.
void refuse_request(RunContext* ctx) {
  bool shown = !ctx->headers_ended;
  if (shown) {
    fputs("Status: 403 Forbidden\nContent-Type: text/plain; charset=utf-8\n\nForbidden\n", ctx->out);
    ctx->headers_ended = 1;
  }
  run_log("form_check: a request without its form token was refused\n");
  // Too late for the 403: the client has a page cut short that looks whole,
  // so the exit status must tell the server.
  if (!shown)
    run_fail_later(ctx, EXIT_OUTPUT_FAILED,
                   "Error: form_check refused the request after the header block ended: the page is cut short");
  for (ScopeFrame* f = ctx->scope; f; f = f->parent) {
    f->skip = 1;
    f->base_skip = 1;
  }
  ctx->error_flag = 1;
}

}  // namespace

std::string lib_session_cookie_id(const char* header) {
  if (!header) return "";
  std::string_view rest = header;
  const std::string_view name = SESSION_COOKIE;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
  }
  return "";
}

std::string lib_session_cookie(const std::string& id) {
  std::string c = std::string(SESSION_COOKIE) + "=" + id + "; Path=" + cookie_path();
  if (id.empty()) c += "; Max-Age=0";
  c += "; HttpOnly; SameSite=Lax";
  if (secure_request()) c += "; Secure";
  return c;
}

int16_t lib_session_start(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  if (!ctx->scope->skip) (void)start(ctx, src, "session_start", true);
  return 1;
}

int16_t lib_session_set(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);  // past `session_set`
  ScriptValue name, value;
  read_argument(ctx, src, tok, &name);
  val_set_null(&value);
  bool has_value = tok->code == KW_COMMA;
  if (has_value) {
    lex_next(ctx, src, tok);
    read_argument(ctx, src, tok, &value);
  }
  if (!ctx->scope->skip) {
    const char* n = lib_arg_text(ctx, &name);
    const char* v = lib_arg_text(ctx, &value);
    WebSession* s = live_session(ctx);
    if (!has_value) {
      run_report_token(ctx, src, tok, MSG_UNEXPECTED_TOKEN);
      ctx->error_flag = 1;
    } else if (!s) {
      refuse(ctx, src, "session_set: no session started");
    } else if (!n || !*n || strlen(n) > SESSION_NAME_MAX || (v && strlen(v) > SESSION_VALUE_MAX)) {
      refuse(ctx, src, "session_set: name empty or too long, or value too long");
    } else {
      ctx->error_flag = sess_set(&s->store, s->record.id, n, v) ? 0 : 1;
    }
  }
  val_free(&name);
  val_free(&value);
  return 1;
}

int16_t lib_session_renew(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  if (ctx->scope->skip) return 1;
  WebSession* s = start(ctx, src, "session_renew", true);
  if (!s) return 1;
  if (!sess_renew(&s->store, &s->record)) {
    refuse(ctx, src, "session_renew: the session store failed");
    return 1;
  }
  ctx->error_flag = write_cookie(ctx, src, s->record.id) ? 0 : 1;
  return 1;
}

int16_t lib_session_end(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  if (ctx->scope->skip) return 1;
  // The run's session, else the one the cookie offers; without either there
  // is nothing to end and no cookie to expire.
  bool offered = !lib_session_cookie_id(getenv("HTTP_COOKIE")).empty();
  if (!live_session(ctx) && !offered) {
    ctx->error_flag = 0;
    return 1;
  }
  WebSession* s = start(ctx, src, "session_end", false);
  if (!s && ctx->web_session && ctx->web_session->failed) return 1;
  bool ok = true;
  if (s) {
    ok = sess_end(&s->store, s->record.id);
    s->live = false;
    s->record = SessionRecord{};
  }
  ctx->error_flag = ok && write_cookie(ctx, src, "") ? 0 : 1;
  return 1;
}

int16_t lib_form_check(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);
  if (ctx->scope->skip) return 1;
  if (!unsafe_method()) {
    ctx->error_flag = 0;
    return 1;
  }
  // Only a session the request already had can have given out the token:
  // none is made here.
  const char* sent = request_text(ctx, FORM_TOKEN_FIELD);
  WebSession* s = start(ctx, src, "form_check", false);
  if (!s || s->record.is_new || !rnd_equal(sent, s->record.token.c_str())) {
    refuse_request(ctx);
    return 1;
  }
  ctx->error_flag = 0;
  return 1;
}

void lib_session_get(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  WebSession* s = live_session(ctx);
  const char* name = lib_arg_text(ctx, &args[0]);
  if (!s || !name) return;
  std::string value;
  bool found = false;
  if (sess_get(&s->store, s->record.id, name, &value, &found) && found) lib_set_text(result, value.c_str());
}

void lib_session_is_new(RunContext* ctx, ScriptValue*, int, ScriptValue* result) {
  if (WebSession* s = live_session(ctx)) lib_set_bool(result, s->record.is_new);
}

void lib_form_token(RunContext* ctx, ScriptValue*, int, ScriptValue* result) {
  if (WebSession* s = live_session(ctx)) lib_set_text(result, s->record.token.c_str());
}

void lib_session_release(RunContext* ctx) {
  delete ctx->web_session;
  ctx->web_session = nullptr;
}

}  // namespace quib
