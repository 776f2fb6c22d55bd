// Recordings: marks in mid-line, nested recordings, the edits the SQL
// directives make (take up to a position, splice), comments kept out of a
// recording, rewinding and cloning a recorded body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/text/text_fixture.h"
#include "text/lex_cache.h"

namespace quib {
namespace {

using testing::file_source;
using testing::LexContext;
using testing::read_lines;
using testing::take_lines;
using Lines = std::vector<std::string>;

// A token for the text at `at` in the current line, as the lexer would make it.
Token token_at(char* at, int32_t length, uint16_t code) { return Token{at, length, code}; }

// Position of `needle` in the buffer's current line (after it when `after`),
// searched from the line's start in a file buffer, from the cursor in a
// memory buffer.
char* find(SourceBuffer* b, const char* needle, bool after = false) {
  char* p = strstr(b->file ? src_text(b) : b->cursor, needle);
  EXPECT_NE(p, nullptr) << needle;
  return p && after ? p + strlen(needle) : p;
}

TEST(Recording, MidLineMarkAcrossThreeLines) {
  SourceOwner src = file_source("one {while x}\nmiddle line\nthird } rest\n");
  SourceBuffer* b = src.get();
  ASSERT_NE(src_next_line(b), nullptr);
  char* word = find(b, "while");
  Token tok = token_at(word, 5, KW_WHILE);
  b->cursor = word + 5;
  ASSERT_EQ(src_mark(b, &tok), 1);
  src_next_line(b);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(b->recorder, nullptr);
  EXPECT_STREQ(rec->cursor, "while x}");  // positioned at its first line
  EXPECT_EQ(rec->size, sizeof("middle line") + sizeof("third }"));
  EXPECT_EQ(read_lines(rec, true), (Lines{"while x}", "middle line", "third }"}));
  src_free(rec);
  // The buffer itself reads on as before.
  EXPECT_STREQ(b->cursor, " rest");
  EXPECT_EQ(src_next_line(b), nullptr);
}

// Lines far longer than the first line capacity are recorded and replayed
// byte for byte: a mark in the middle of a 100,000-byte line, a whole long
// line, and a take in the middle of a third one.
TEST(Recording, LongLinesReplayByteExact) {
  const std::string first = std::string(60000, 'a') + "{while x}" + std::string(40000, 'b');
  const std::string second(100000, 'c');
  const std::string third = std::string(70000, 'd') + "} rest";
  SourceOwner src = file_source(first + "\n" + second + "\n" + third + "\n");
  SourceBuffer* b = src.get();
  ASSERT_NE(src_next_line(b), nullptr);
  EXPECT_EQ(strlen(src_text(b)), first.size());
  char* word = find(b, "while");
  Token tok = token_at(word, 5, KW_WHILE);
  b->cursor = word + 5;
  ASSERT_EQ(src_mark(b, &tok), 1);
  src_next_line(b);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  const Lines expected{"while x}" + std::string(40000, 'b'), second, std::string(70000, 'd') + "}"};
  EXPECT_EQ(read_lines(rec, true), expected);
  src_rewind(rec);
  EXPECT_EQ(read_lines(rec, true), expected) << "a second replay gives the same bytes";
  src_free(rec);
  EXPECT_STREQ(b->cursor, " rest");
  EXPECT_EQ(b->line_number, 3u) << "each long line counts once";
}

TEST(Recording, MarkAtClosingBraceStartsBehindIt) {
  SourceOwner src = file_source("{while c}body\n{end}\n");
  SourceBuffer* b = src.get();
  src_next_line(b);
  char* brace = find(b, "}");
  b->cursor = brace + 1;
  Token tok = token_at(brace, 1, KW_RBRACE);
  ASSERT_EQ(src_mark(b, &tok), 1);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  EXPECT_EQ(take_lines(b), (Lines{"body", "{end}"}));
  EXPECT_EQ(src_take_recording(b), nullptr);  // nothing is recorded any more
}

TEST(Recording, NestedRecordingsKeepTheOuterOneRunning) {
  SourceOwner src = file_source("A{while}B\nC{inner}D\nE{end}F\nG{end}H\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  EXPECT_EQ(take_lines(b), (Lines{"D", "E{end}"}));
  ASSERT_NE(b->recorder, nullptr);  // the outer recording goes on
  src_next_line(b);
  b->cursor = find(b, "}", true);
  EXPECT_EQ(take_lines(b), (Lines{"B", "C{inner}D", "E{end}F", "G{end}"}));
}

TEST(Recording, NestedMarksOnOneLine) {
  SourceOwner src = file_source("x{a}y{b}z\nw\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = find(b, "{a}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  b->cursor = find(b, "{b}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  b->cursor = find(b, "w", true);
  EXPECT_EQ(take_lines(b), (Lines{"z", "w"}));
  EXPECT_EQ(take_lines(b), (Lines{"y{b}z", "w"}));
}

TEST(Recording, SpliceReplacesASpanInTheRecordingOnly) {
  SourceOwner src = file_source("W {select a where id = :id and x} Z\n");
  SourceBuffer* b = src.get();
  src_next_line(b);
  // An outer recording (a loop body) from the start of the line.
  Token outer = token_at(src_text(b), 1, TK_NAME);
  ASSERT_EQ(src_mark(b, &outer), 1);
  // The statement's recording, edited: ":id" becomes "?", and "{" goes in
  // front of "select" (an insertion: both positions equal).
  Token select = token_at(find(b, "select"), 6, KW_SELECT);
  ASSERT_EQ(src_mark(b, &select), 1);
  char* at = find(b, "select");
  SourceBuffer* rec = src_take_recording_upto(b, at);
  ASSERT_NE(rec, nullptr);
  src_splice(b, rec, "{", at);
  EXPECT_EQ(b->cursor, at);
  char* colon = find(b, ":id");
  rec = src_take_recording_upto(b, colon);
  ASSERT_NE(rec, nullptr);
  src_splice(b, rec, "?", colon + 3);
  EXPECT_EQ(b->cursor, colon + 3);
  b->cursor = find(b, "}");
  EXPECT_EQ(take_lines(b), (Lines{"", "{", "select a where id = ", "?", " and x"}));
  // The outer recording holds the original text.
  b->cursor = src_text(b) + strlen(src_text(b));
  EXPECT_EQ(take_lines(b), (Lines{"W {select a where id = :id and x} Z"}));
}

TEST(Recording, RewindAndCloneReplayTheSameLines) {
  SourceOwner src = file_source("{while}a\nbb\n\nccc{end}\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  for (int i = 0; i < 3; ++i) src_next_line(b);
  b->cursor = find(b, "{end}", true);
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  const Lines expected{"a", "bb", "", "ccc{end}"};
  const uint32_t size_at_start = rec->size;
  rec->cursor += 1;  // a reader part-way into the first line
  EXPECT_EQ(read_lines(rec, false), (Lines{"bb", "", "ccc{end}"}));
  EXPECT_EQ(src_next_line(rec), nullptr);  // the end stays the end
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    src_rewind(rec);
    EXPECT_EQ(rec->size, size_at_start);
    EXPECT_EQ(read_lines(rec, true), expected);
  }
  // A clone is one block of the same size, positioned at the first line
  // whatever the original's position, and independent of it.
  SourceBuffer* copy = src_clone(rec);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->block_size, rec->block_size);
  EXPECT_EQ(copy->size, size_at_start);
  EXPECT_EQ(read_lines(copy, true), expected);
  src_free(rec);
  src_rewind(copy);
  EXPECT_EQ(read_lines(copy, true), expected);
  src_free(copy);
  EXPECT_EQ(src_clone(b), nullptr);  // a file buffer has no stored lines to copy
}

// A memory buffer that is read while recording passes its lines on like a
// file: a loop nested in a replayed body records from the replay.
TEST(Recording, RecordingFromAReplay) {
  SourceOwner src = file_source("{x}one\ntwo{y}\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  SourceBuffer* body = src_take_recording(b);
  ASSERT_NE(body, nullptr);
  body->cursor += 1;  // mark after "o"
  ASSERT_EQ(src_mark(body, &brace), 1);
  src_next_line(body);
  body->cursor = find(body, "two", true);
  EXPECT_EQ(take_lines(body), (Lines{"ne", "two"}));
  EXPECT_EQ(src_next_line(body), nullptr);
  src_free(body);
}

// A recording whose block cannot grow is lost, and only its own taker sees
// that: the enclosing loop's recording must not be handed to the inner taker.
// The growth fails here because the block would pass its 32-bit size.
TEST(Recording, LostInnerRecordingGivesNullToItsOwnTaker) {
  SourceOwner src = file_source("{a}one\n{b}two\nthree\nfour\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  b->cursor = find(b, "}", true);
  ASSERT_EQ(src_mark(b, &brace), 1);
  SourceBuffer* inner = b->recorder->recorder;
  ASSERT_NE(inner, nullptr);
  const uint32_t real_size = inner->block_size;
  inner->block_size = UINT32_MAX - 2;
  src_next_line(b);  // the piece "two" cannot be stored in the inner recording
  inner->block_size = real_size;
  // A recording started after the loss is complete.
  ASSERT_EQ(src_mark(b, &brace), 1);
  src_next_line(b);
  EXPECT_EQ(take_lines(b), (Lines{"three", ""}));
  EXPECT_EQ(src_take_recording(b), nullptr);  // the lost one
  EXPECT_EQ(take_lines(b), (Lines{"one", "{b}two", "three", ""}));
  EXPECT_EQ(src_take_recording(b), nullptr);
}

struct CommentRow {
  const char* content;  // lex_skip_comment starts at its "{*"
  int mode;
  Lines recorded;       // recording from the start of the first line to "}"
  const char* why;
};

TEST(Recording, CommentsStayOutWherePossible) {
  const CommentRow rows[] = {
      {"set a {* note *} = 1}\n", 0, {"set a ", " = 1"},
       "between tokens the comment splits the recorded line"},
      {"set a {* one\ntwo\nthree *} = 1}\n", 0, {"set a ", " = 1"},
       "a comment over three lines is left out whole"},
      {"text {* c\nd *} more}\n", 1, {"text {* c", "d *} more"},
       "in template text after pending text the comment is recorded"},
      {"{* c\nd *} more}\n", 1, {" more"},
       "in template text with nothing pending the comment is left out"},
  };
  for (const CommentRow& row : rows) {
    SCOPED_TRACE(row.why);
    SourceOwner src = file_source(row.content);
    SourceBuffer* b = src.get();
    src_next_line(b);
    Token first = token_at(b->cursor, 1, TK_NAME);
    ASSERT_EQ(src_mark(b, &first), 1);
    b->cursor = find(b, "{*");
    EXPECT_EQ(lex_skip_comment(b, row.mode), 1);
    b->cursor = strrchr(src_text(b), '}');  // the directive's closing brace
    EXPECT_EQ(take_lines(b), row.recorded);
  }
}

// Replaying a directive whose comment split its recording yields the same
// tokens as the original line.
TEST(Recording, ReplayedSplitDirectiveLexesTheSame) {
  LexContext lc;
  SourceOwner src = file_source("{set a {* note *} = 'x'}\n");
  SourceBuffer* b = src.get();
  src_next_line(b);
  b->cursor += 1;
  Token tok;
  ASSERT_EQ(lex_next(lc.get(), b, &tok), 1);
  ASSERT_EQ(src_mark(b, &tok), 1);
  std::vector<std::string> original{std::string(lex_token_view(tok))};
  while (lex_next(lc.get(), b, &tok) && tok.code != KW_RBRACE) original.emplace_back(lex_token_view(tok));
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(read_lines(rec, true), (Lines{"set a ", " = 'x'}"}));
  src_rewind(rec);
  std::vector<std::string> replayed;
  while (lex_next(lc.get(), rec, &tok) && tok.code != KW_RBRACE) replayed.emplace_back(lex_token_view(tok));
  EXPECT_EQ(replayed, original);
  EXPECT_EQ(replayed, (std::vector<std::string>{"set", "a", "=", "'x'"}));
  src_free(rec);
}

// One token as a replay met it: places as offsets into the buffer's text,
// so passes over different copies compare equal.
struct Seen {
  ptrdiff_t begin;
  int32_t length;
  uint16_t code;
  ptrdiff_t after;  // the cursor after the token
  bool operator==(const Seen&) const = default;
};

// Lexes the buffer to its end; from the third token on, a nested recording
// runs, whose lines go to *recorded.
std::vector<Seen> lex_replay(RunContext* ctx, SourceBuffer* b, Lines* recorded) {
  std::vector<Seen> seen;
  Token tok;
  while (lex_next(ctx, b, &tok)) {
    const char* text = src_text(b);
    seen.push_back({tok.begin - text, tok.length, tok.code, b->cursor - text});
    if (seen.size() == 3) {
      EXPECT_EQ(src_mark(b, &tok), 1);
    }
  }
  *recorded = take_lines(b);
  return seen;
}

// The token cache a replayed recording gets: every later pass, and every
// clone sharing the cache, meets the same tokens at the same places as the
// first pass without it (operator pairs, doubled quotes, a comment between
// tokens, line ends, a blank line), and a recording made during a cached
// pass holds the same text. A cursor put inside a cached token is lexed
// from there.
TEST(Recording, CachedReplaysLexTheSame) {
  LexContext lc;
  SourceOwner src = file_source(
      "{while x <= 'it''s' {* c *} and y<>1.5}\n  `end` 12/25/1997 <\n\n>= z.w[3] \"q\"}tail\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor += 1;
  ASSERT_EQ(src_mark(b, &brace), 1);
  while (src_next_line(b)) {
  }
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->tokens, nullptr);  // a recording read once has none
  Lines first_recorded;
  const std::vector<Seen> first = lex_replay(lc.get(), rec, &first_recorded);
  ASSERT_GT(first.size(), 15u);
  EXPECT_EQ(first_recorded, (Lines{"<= 'it''s' ", " and y<>1.5}", "  `end` 12/25/1997 <", "", ">= z.w[3] \"q\"}tail", "", ""}));
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    src_rewind(rec);
    if (lexc_enabled()) {
      EXPECT_NE(rec->tokens, nullptr);
    }
    Lines recorded;
    EXPECT_EQ(lex_replay(lc.get(), rec, &recorded), first);
    EXPECT_EQ(recorded, first_recorded);
  }
  SourceBuffer* copy = src_clone(rec);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->tokens, rec->tokens);
  src_free(rec);  // the copy keeps the shared cache
  Lines recorded;
  EXPECT_EQ(lex_replay(lc.get(), copy, &recorded), first);
  src_rewind(copy);
  Token tok;
  ASSERT_EQ(lex_next(lc.get(), copy, &tok), 1);  // "while", cached
  EXPECT_EQ(lex_token_view(tok), "while");
  copy->cursor = const_cast<char*>(tok.begin) + 2;
  ASSERT_EQ(lex_next(lc.get(), copy, &tok), 1);
  EXPECT_EQ(lex_token_view(tok), "ile");
  EXPECT_EQ(tok.code, TK_NAME);
  src_free(copy);
}

// A replay's cache grows while its first cached pass reads 300 names: every
// name read after that (by lex_next or the inline lex_step) names the entry
// that holds it, whose memo outlives the pass, except a line's first, which
// reading the line brings and no cache keeps; a token from before the
// growth names its own entry or none, never another name's.
TEST(Recording, CachedNamesKeepTheirEntriesAcrossGrowth) {
  if (!lexc_enabled()) GTEST_SKIP() << "the token cache is switched off";
  LexContext lc;
  std::string text = "{while x}";
  for (int line = 0; line < 10; ++line) {
    for (int i = 0; i < 30; ++i) text += " n" + std::to_string(line * 30 + i);
    text += "\n";
  }
  SourceOwner src = file_source(text + "}\n");
  SourceBuffer* b = src.get();
  Token brace{};
  brace.code = KW_RBRACE;
  src_next_line(b);
  b->cursor = strchr(b->cursor, '}') + 1;
  ASSERT_EQ(src_mark(b, &brace), 1);
  while (src_next_line(b)) {
  }
  SourceBuffer* rec = src_take_recording(b);
  ASSERT_NE(rec, nullptr);
  src_rewind(rec);  // the cache is made here and filled by the pass below
  std::vector<Token> before;
  Token tok;
  while (lex_next(lc.get(), rec, &tok))
    if (tok.code == TK_NAME) before.push_back(tok);
  ASSERT_EQ(before.size(), 300u);
  std::vector<int> marks(300);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    lexc_rewind(rec);
    size_t n = 0;
    while ((pass == 0 ? lex_next(lc.get(), rec, &tok) : lex_step(lc.get(), rec, &tok)) != 0) {
      if (tok.code != TK_NAME) continue;
      ASSERT_LT(n, before.size());
      EXPECT_EQ(tok.begin, before[n].begin);
      LexCacheEntry* e = lexc_name_entry(rec, &tok);
      if (n % 30 == 0 && n > 0) {  // met by reading a line: never cached
        EXPECT_EQ(e, nullptr) << n;
        ++n;
        continue;
      }
      ASSERT_NE(e, nullptr) << n;
      EXPECT_EQ(src_text(rec) + e->begin, tok.begin);
      if (pass == 0) {
        e->memo_kind = LEXC_MEMO_VARIABLE;
        e->memo_entry = &marks[n];
      } else {
        EXPECT_EQ(e->memo_entry, &marks[n]) << n;
      }
      ++n;
    }
    EXPECT_EQ(n, before.size());
  }
  for (const Token& old : before) {
    if (const LexCacheEntry* e = lexc_name_entry(rec, &old)) {
      EXPECT_EQ(src_text(rec) + e->begin, old.begin);
    }
  }
  src_free(rec);
}

}  // namespace
}  // namespace quib
