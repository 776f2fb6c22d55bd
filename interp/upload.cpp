// The keep_upload statement: moves one uploaded file of this request out of
// its temporary place into the directory the operator allowed
// (QUIB_UPLOAD_DIR), under a name the script gives. Everything not kept is
// removed at the end of the run (driver/multipart.h).
//
//   {keep_upload f_tmp, "report-" @ id @ ".pdf"}
//
// The first operand must be the temporary path of a file this request
// uploaded and not yet kept, so no other file can be moved; the name is one
// path segment of letters, digits, '.', '_' and '-', not starting with '.',
// so the client's file name can be used only once it is that; an existing
// file is never replaced. `error` is 0 when the file was kept, else 1, and
// the reason goes to the debug log. Without QUIB_UPLOAD_DIR the statement
// is refused and reported.
#include "interp/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/run.h"
#include "base/settings.h"
#include "base/uploads.h"
#include "expr/expr.h"
#include "text/lex.h"
#include "text/source.h"
#include "values/value.h"

namespace quib {

namespace {

constexpr size_t MAX_KEEP_NAME = 255;

bool name_is_safe(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n > MAX_KEEP_NAME || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// Copies `from` into the new file `to` (never an existing one); the copy is
// removed again when anything fails.
bool copy_file(const char* from, const char* to, mode_t mode) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return false;
  }
  bool ok = true;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(in, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, chunk + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  int saved = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to);
  errno = saved;
  return ok;
}

// Moves `from` to the new name `to`: a hard link where both lie on one file
// system (which fails on an existing name), else a copy. The file gets the
// permissions a file made by this process would get.
bool move_file(const char* from, const char* to, std::string* why) {
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  // The mode is set on the private temporary file before it gets its new
  // name: a chmod by name afterwards would follow whatever a writer of the
  // keep directory put there meanwhile. A copy is made with the mode.
  (void)chmod(from, mode);
  bool moved = link(from, to) == 0;
  if (!moved && errno != EEXIST) moved = copy_file(from, to, mode);
  if (!moved) {
    *why = errno == EEXIST ? "a file of that name exists" : strerror(errno);
    return false;
  }
  unlink(from);
  return true;
}

void read_operand(RunContext* ctx, SourceBuffer* src, Token* tok, ScriptValue* value) {
  val_set_null(value);
  expr_eval(ctx, src, tok, value);
  val_to_text(ctx, value);
  if (value->type != VT_TEXT || value->payload.text == nullptr) val_free(value);
}

}  // namespace

int16_t stmt_keep_upload(RunContext* ctx, SourceBuffer* src, Token* tok, int16_t) {
  lex_next(ctx, src, tok);  // past the name
  ScriptValue tmp, name;
  read_operand(ctx, src, tok, &tmp);
  val_set_null(&name);
  if (tok->code == KW_COMMA) {
    lex_next(ctx, src, tok);
    read_operand(ctx, src, tok, &name);
  }
  if (ctx->scope->skip == 0) {
    UploadSet* uploads = ctx->settings != nullptr ? ctx->settings->uploads : nullptr;
    std::string why;
    ctx->error_flag = 1;
    if (uploads == nullptr || uploads->keep_dir.empty()) {
      run_report(ctx, src, "keep_upload", MSG_REFUSED);
    } else if (val_is_null(&tmp) || val_is_null(&name)) {
      why = "no file or no name given";
    } else if (!name_is_safe(name.payload.text)) {
      why = "the name is not one plain file name";
    } else {
      UploadedFile* file = nullptr;
      for (UploadedFile& f : uploads->files)
        if (!f.kept && f.tmp_path == tmp.payload.text) file = &f;
      if (file == nullptr) {
        why = "not a file uploaded with this request";
      } else if (move_file(file->tmp_path.c_str(), (uploads->keep_dir + "/" + name.payload.text).c_str(), &why)) {
        file->kept = true;
        ctx->error_flag = 0;
      }
    }
    if (!why.empty())
      run_log_escaped("keep_upload %s: %s\n", val_is_null(&name) ? "" : name.payload.text, why.c_str());
  }
  val_free(&tmp);
  val_free(&name);
  return 1;
}

}  // namespace quib
