// The checker's template walk: copies nothing, but reads template text the
// way the scanner does (interp/scan.cpp): `{{`, comments, directives and the
// line feeds that each line end writes. It keeps the stack of open blocks of
// one file, passes over SQL text as the SQL directives do, follows includes
// with literal names, and at the end of a top script turns what it recorded
// into warnings (procedures, page text before a header).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/ctype.h"
#include "check/internal.h"
#include "expr/library.h"
#include "interp/interp.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

static const char* block_word(ChkBlockKind kind) {
  switch (kind) {
    case ChkBlockKind::If: return "if";
    case ChkBlockKind::While: return "while";
    case ChkBlockKind::Proc: return "proc";
    case ChkBlockKind::Query: return "select";
    case ChkBlockKind::Execute: return "execute";
    case ChkBlockKind::Statement: return "";
  }
  return "";
}

static std::string where(const ChkPlace& at) {
  return "line " + std::to_string(at.line);
}

// Passes over the rest of a directive with raw tokens up to the `}` that
// closes it (braces in quotes and comments do not count), after an error.
static void pass_over(ChkFile* f) {
  int depth = 1;
  for (;;) {
    const Token& t = f->tok;
    if (t.code == TK_END) return;
    if (t.length == 1 && *t.begin == '}' && (t.code == TK_CHAR || t.code == KW_RBRACE)) {
      if (--depth == 0) return;
    } else if (t.length == 1 && *t.begin == '{' && (t.code == TK_CHAR || t.code == KW_LBRACE)) {
      ++depth;
    }
    chk_next_raw(f);
  }
}

// The directive's statements are done: its `}` must be current.
static void finish(ChkFile* f, const ChkPlace& opened) {
  if (!f->failed && f->tok.code != KW_RBRACE && f->tok.code != TK_END) {
    if (f->tok.code == TK_OPEN_QUOTE)
      chk_error(f, "text in quotes is not closed on its line");
    else
      chk_error(f, "expected `}`, found `" + chk_token_text(f->tok) + "`");
  }
  // One error a directive: when the pass after an error runs to the end of
  // the input, that is its consequence and not reported again.
  bool failed = f->failed;
  if (failed) pass_over(f);
  if (f->tok.code == TK_END && !failed)
    chk_report(f->s, opened, true, "directive is not closed: no `}` for this `{`");
}

// After a marker's `:`: the SQL directives read the marker's variable as a
// name, and a reserved word is none (it would stay in the SQL text and the
// marker would bind nothing). Reading goes on at the token after the `:`,
// also after the report: the directive still opens its block.
static void marker_name(ChkFile* f) {
  chk_next(f);
  if (chk_is_word_keyword(f->tok.code)) {
    chk_reserved(f, "the variable of a marker");
    f->failed = false;
  }
  if (f->tok.code != TK_END && f->tok.begin) f->src->cursor = const_cast<char*>(f->tok.begin);
}

// SQL text after select/update/insert/delete/execute/`:`, read with raw
// tokens as the SQL directives read it, up to the `}` at depth 0.
static void pass_sql(ChkFile* f) {
  int depth = 0;
  for (;;) {
    chk_next_raw(f);
    const Token& t = f->tok;
    if (t.code == TK_END) return;
    if (t.code == TK_OPEN_QUOTE) {
      chk_error(f, "text in quotes is not closed on its line");
      return;
    }
    if (t.code != TK_CHAR) continue;
    if (*t.begin == ':') {
      if (t.begin[1] == ':')
        f->src->cursor = const_cast<char*>(t.begin) + 2;  // "::" is a cast, never a marker
      else
        marker_name(f);
      continue;
    }
    if (*t.begin == '{') ++depth;
    if (*t.begin == '}' && depth-- == 0) {
      f->tok.code = KW_RBRACE;
      return;
    }
  }
}

static void open_query(ChkFile* f, uint16_t first, const ChkPlace& at) {
  ChkBlockKind kind = first == KW_EXECUTE ? ChkBlockKind::Execute : ChkBlockKind::Query;
  pass_sql(f);
  if (!f->failed) f->blocks.push_back(ChkBlock{kind, at, false, ""});
}

// {end} and {else}: nothing may follow the word.
static void block_end(ChkFile* f, const ChkPlace& at) {
  uint16_t code = f->tok.code;
  const char* word = code == KW_END ? "end" : "else";
  chk_next(f);
  if (f->tok.code != KW_RBRACE && f->tok.code != TK_END)
    chk_error(f, std::string("`") + word + "` takes nothing after it; found `" + chk_token_text(f->tok) + "`");
  if (code == KW_END) {
    if (f->blocks.empty()) {
      chk_report(f->s, at, true, "`{end}` closes no block (a block closed twice?)");
      return;
    }
    f->blocks.pop_back();
    return;
  }
  if (f->blocks.empty() || f->blocks.back().kind != ChkBlockKind::If) {
    std::string inside;
    if (!f->blocks.empty())
      inside = " (it stands in the `" + std::string(block_word(f->blocks.back().kind)) + "` block of " +
               where(f->blocks.back().opened) + ", which it ends)";
    chk_report(f->s, at, true, "`{else}` without `if`" + inside);
    return;
  }
  ChkBlock& b = f->blocks.back();
  if (b.has_else) {
    chk_report(f->s, at, true, "second `{else}` for the `if` of " + where(b.opened) + ", which it ends");
    f->blocks.pop_back();
    return;
  }
  b.has_else = true;
}

static void include_directive(ChkFile* f, const ChkPlace& opened) {
  chk_next(f);
  if (f->tok.code == TK_QUOTED && *skip_blanks(f->src->cursor) == '}') {
    char name[SCRATCH_SIZE];
    lex_token_text(&f->tok, name, SCRATCH_SIZE - 1);
    ChkPlace at = chk_here(f);
    chk_next(f);
    std::string included = name;
    finish(f, opened);
    chk_include(f, included, at);
    return;
  }
  if (!chk_expr(f)) f->failed = true;
  finish(f, opened);
}

// The directive whose `{` is at `brace`: its first token decides.
static void directive(ChkFile* f, const char* brace) {
  const char* line = src_text(f->src);
  ChkPlace opened{f->name, f->src->line_number, static_cast<uint32_t>(brace - line) + 1};
  f->failed = false;
  chk_next(f);
  ChkPlace at = chk_here(f);
  switch (f->tok.code) {
    case TK_END:
      chk_report(f->s, opened, true, "directive is not closed: no `}` for this `{`");
      return;
    case KW_RBRACE:
      return;
    case KW_END:
    case KW_ELSE:
      block_end(f, at);
      finish(f, opened);
      return;
    case KW_COLON:
      marker_name(f);  // the return value's variable: {:r = execute ...}
      open_query(f, KW_COLON, at);
      finish(f, opened);
      return;
    case KW_SELECT:
    case KW_EXECUTE:
      open_query(f, f->tok.code, at);
      finish(f, opened);
      return;
    case KW_UPDATE:
    case KW_INSERT:
    case KW_DELETE:
      pass_sql(f);
      finish(f, opened);
      return;
    case KW_INCLUDE:
      include_directive(f, opened);
      return;
    case KW_OUTPUT:
      chk_next(f);
      if (f->tok.code != KW_RBRACE && !chk_expr(f)) f->failed = true;
      finish(f, opened);
      return;
    case KW_IF:
    case KW_WHILE:
    case KW_PROC: {
      ChkBlock block{};
      ChkConstruct shape = chk_construct(f, true, &block);
      // A faulty head most likely still opens its block: it is counted, so
      // that its `end` is not reported as closing nothing.
      if (shape == ChkConstruct::Block || shape == ChkConstruct::BadHead) f->blocks.push_back(block);
      finish(f, opened);
      return;
    }
    case TK_NAME: {
      if (*skip_blanks(f->src->cursor) == ':') {  // a named query "q: select ..."
        chk_next(f);
        chk_next(f);
        if (f->tok.code == KW_COLON || f->tok.code == KW_SELECT || f->tok.code == KW_EXECUTE) {
          open_query(f, f->tok.code, at);
          finish(f, opened);
          return;
        }
      }
      // A statement of the library that owns a block ({sql ...}, {transaction}),
      // also after a query name ("q: sql with "); a variable or procedure of
      // the script of that name wins.
      std::string word(f->tok.code == TK_NAME ? lex_token_view(f->tok) : std::string_view());
      if (const LibraryStatement* st = f->tok.code == TK_NAME ? lib_find_statement(word) : nullptr;
          st != nullptr && st->opens_block && f->s->declared.count(word) == 0 && f->s->procedures.count(word) == 0) {
        // Its operands are read as SQL text is.
        pass_sql(f);
        if (!f->failed) f->blocks.push_back(ChkBlock{ChkBlockKind::Statement, at, false, word});
        finish(f, opened);
        return;
      }
      chk_to_close(f);
      finish(f, opened);
      return;
    }
    default:
      chk_to_close(f);
      finish(f, opened);
      return;
  }
}

// A line that starts a CGI header block: "Content-Type:", "Status:" or
// "Location:" at its first column, in any case.
static bool starts_header(const char* line) {
  static const char* const NAMES[] = {"content-type:", "status:", "location:"};
  for (const char* name : NAMES) {
    size_t n = strlen(name);
    if (strncasecmp(line, name, n) == 0) return true;
  }
  return false;
}

// Page text counts only where it is written when the file runs, which is
// not inside a procedure's body.
static void wrote_text(ChkFile* f, uint32_t line, uint32_t column) {
  ChkSession* s = f->s;
  if (s->page_started || chk_in_body(f)) return;
  s->page_started = true;
  s->first_text = ChkPlace{f->name, line, column};
}

static void check_header_line(ChkFile* f) {
  ChkSession* s = f->s;
  const char* line = src_text(f->src);
  if (!s->page_started || s->header_warned || chk_in_body(f) || !starts_header(line)) return;
  s->header_warned = true;
  chk_report(s, ChkPlace{f->name, f->src->line_number, 1}, false,
             "page text is written before this header line (from " + s->first_text.file + ":" +
                 std::to_string(s->first_text.line) + ":" + std::to_string(s->first_text.column) +
                 ", blanks and line feeds included), so the server sees no header; "
                 "end the lines before it with `\\` or move it to the top");
}

// Reads one file to its end the way tmpl_run_file runs it.
static void walk(ChkFile* f) {
  SourceBuffer* src = f->src;
  char* chunk = src->cursor;
  char* search = chunk;
  for (;;) {
    char* brace = strchr(search, '{');
    if (!brace) {
      size_t length = strlen(chunk);
      bool joined = length > 0 && chunk[length - 1] == '\\';
      if (length > (joined ? 1u : 0u))
        wrote_text(f, src->line_number, static_cast<uint32_t>(chunk - src_text(src)) + 1);
      uint32_t last = src->line_number;
      uint32_t end_column = static_cast<uint32_t>(chunk + length - src_text(src)) + 1;
      src->cursor = chunk + length;
      if (!src_next_line(src)) return;
      if (!joined) wrote_text(f, last, end_column);
      check_header_line(f);
      chunk = search = src->cursor;
      continue;
    }
    if (brace > chunk) wrote_text(f, src->line_number, static_cast<uint32_t>(chunk - src_text(src)) + 1);
    if (brace[1] == '{') {
      wrote_text(f, src->line_number, static_cast<uint32_t>(brace - src_text(src)) + 1);
      chunk = brace + 1;
      search = brace + 2;
      continue;
    }
    if (brace[1] == '*') {
      ChkPlace at{f->name, src->line_number, static_cast<uint32_t>(brace - src_text(src)) + 1};
      src->cursor = brace;
      if (!lex_skip_comment(src, 1)) {
        chk_report(f->s, at, true, "comment `{*` is not closed");
        return;
      }
    } else {
      src->cursor = brace + 1;
      directive(f, brace);
      if (f->tok.code == TK_END) return;
    }
    chunk = search = src->cursor;
  }
}

static std::string open_message(ChkBlockKind kind) {
  switch (kind) {
    case ChkBlockKind::If: return "`{if}` block is not closed: no `{end}` for it";
    case ChkBlockKind::While: return "`{while}` block is not closed: no `{end}` for it";
    case ChkBlockKind::Proc: return "`{proc}` body is not closed: no `{end}` for it";
    case ChkBlockKind::Query:
      return "query block is not closed: a query directive runs its body up to `{end}`, so the rest of the "
             "file became the body";
    case ChkBlockKind::Execute:
      return "`{execute}` opens a block that needs its `{end}`, even when nothing comes between; the rest of "
             "the file became its body";
    case ChkBlockKind::Statement: return "block is not closed: no `{end}` for it";  // named in chk_file
  }
  return "";
}

void chk_file(ChkSession* s, SourceBuffer* src, const std::string& name) {
  ChkFile f{s, src, name, Token{src->cursor, 0, TK_NAME}, {}, 0, false};
  if (src_next_line(src)) {
    check_header_line(&f);
    walk(&f);
  }
  for (const ChkBlock& b : f.blocks) {
    if (b.kind == ChkBlockKind::Statement)
      chk_report(s, b.opened, true, "`{" + b.name + "}` block is not closed: no `{end}` for it");
    else
      chk_report(s, b.opened, true, open_message(b.kind));
  }
}

static std::string join_path(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void chk_include(ChkFile* f, const std::string& name, const ChkPlace& at) {
  ChkSession* s = f->s;
  std::string path = join_path(s->include_dir, name);
  SourceBuffer* src = src_open(path.c_str(), SCRIPT_LINE_SIZE);
  if (!src) {
    std::string dir = s->include_dir.empty() ? "the working directory" : s->include_dir;
    chk_report(s, at, false, "include file `" + name + "` does not open (names are opened relative to " + dir +
                                 ", not to the including file)");
    return;
  }
  // As many includes at once as the run allows, and none that is already open.
  bool open_already = false;
  for (const std::string& open : s->open_files) open_already = open_already || open == path;
  if (!open_already && s->open_files.size() <= static_cast<size_t>(MAX_INCLUDE_DEPTH)) {
    s->open_files.push_back(path);
    chk_file(s, src, path);
    s->open_files.pop_back();
  }
  src_close(src);
}

// The session's records, turned into warnings at the end of the top script.
static void warn_calls(ChkSession* s, const std::set<std::string>& defined_at_end) {
  for (const ChkCall& c : s->calls) {
    if (defined_at_end.count(c.name) == 0)
      chk_report(s, c.at, false, "procedure `" + c.name + "` is never defined (in this file or its includes)");
    else if (!c.in_body && !c.defined_before)
      chk_report(s, c.at, false,
                 "procedure `" + c.name + "` is called before any definition of it, so this call runs nothing");
  }
}

void chk_script(const CheckOptions& options, const std::string& path, std::vector<CheckFinding>* out) {
  ChkSession s{};
  s.options = &options;
  s.out = out;
  s.include_dir = options.include_dir;
  if (options.script_dir) {
    size_t slash = path.rfind('/');
    s.include_dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  }
  SourceBuffer* src = src_open(path.c_str(), SCRIPT_LINE_SIZE);
  if (!src) {
    out->push_back(CheckFinding{path, 1, 1, true, "the script does not open"});
    return;
  }
  s.open_files.push_back(path);
  chk_file(&s, src, path);
  src_close(src);
  warn_calls(&s, s.procedures);
}

void chk_sort(std::vector<CheckFinding>* findings) {
  auto key = [](const CheckFinding& a) { return std::tie(a.file, a.line, a.column, a.text); };
  std::stable_sort(findings->begin(), findings->end(),
                   [&](const CheckFinding& a, const CheckFinding& b) { return key(a) < key(b); });
  auto same = [](const CheckFinding& a, const CheckFinding& b) {
    return a.file == b.file && a.line == b.line && a.column == b.column && a.text == b.text;
  };
  findings->erase(std::unique(findings->begin(), findings->end(), same), findings->end());
}

}  // namespace quib
