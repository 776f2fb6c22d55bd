// Recording: a chain of memory buffers hanging off a source buffer receives a
// copy of every piece of text read, so loops, queries and procedures can
// replay their body, and SQL directives can edit a statement's text while it
// is being recorded. Also rewinding and cloning memory buffers.
//
// The chain is buffer -> R1 -> R2 ... -> Rn (Rn the newest recording). Each
// piece goes to R1 and is passed on down. A recorder other than the buffer
// itself uses its `record_from` for a pending mark: the position, inside the
// next piece passed along, where its own (newer) recorder starts.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/run.h"
#include "text/lex.h"
#include "text/lex_cache.h"
#include "text/source.h"

namespace quib {

// The buffer whose recorder is the last in the chain (the buffer itself when
// exactly one recording runs); null when nothing is being recorded.
static SourceBuffer* owner_of_last(SourceBuffer* b) {
  if (!b->recorder) return nullptr;
  while (b->recorder->recorder) b = b->recorder;
  return b;
}

// The last buffer of the chain: the buffer itself when nothing is recorded.
static SourceBuffer* chain_end(SourceBuffer* b) {
  while (b->recorder) b = b->recorder;
  return b;
}

// Bytes from `from` to `to` in one line; 0 when either is missing or they are
// out of order.
static size_t span(const char* from, const char* to) {
  if (!from || !to || std::less<const char*>()(to, from)) return 0;
  return static_cast<size_t>(to - from);
}

// Sets the memory buffer's position to its first line. A buffer with nothing
// stored stays at its spare NUL.
static void position_first_line(SourceBuffer* m) {
  char* text = src_text(m);
  m->cursor = text;
  m->record_from = text;
  uint32_t first = m->stored ? static_cast<uint32_t>(strlen(text)) + 1 : 0;
  m->size = m->stored >= first ? m->stored - first : 0;
}

// A recorder whose block could not grow stays in the chain as a placeholder
// marked lost: it stores nothing more and its taker gets null. Dropping it
// from the chain instead would make the next take hand the enclosing
// recording to the wrong taker. Memory buffers count no lines, so the line
// counter carries the mark.
constexpr uint32_t LOST = UINT32_MAX;

// Marks the recorder and every recorder below it lost.
static void lose_from(SourceBuffer* r) {
  for (; r; r = r->recorder) r->line_number = LOST;
}

// Appends `length` bytes of `text` and a NUL to the owner's recorder; false
// (the recorder, possibly moved, stays valid) when the block cannot grow.
static bool store_piece(SourceBuffer* owner, const char* text, size_t length) {
  SourceBuffer* r = owner->recorder;
  size_t grown = static_cast<size_t>(r->block_size) + length + 1;
  if (grown > UINT32_MAX) return false;  // the block size is kept in 32 bits
  size_t cursor_off = span(src_text(r), r->cursor);
  auto* moved = static_cast<SourceBuffer*>(realloc(r, grown));
  if (!moved) return false;
  r = moved;
  owner->recorder = r;
  char* area = src_text(r);
  if (length) memcpy(area + r->stored, text, length);
  area[r->stored + length] = '\0';
  area[r->stored + length + 1] = '\0';  // the spare NUL moves to the new end
  r->stored += static_cast<uint32_t>(length + 1);
  r->size += static_cast<uint32_t>(length + 1);
  r->block_size = static_cast<uint32_t>(grown);
  r->cursor = area + (cursor_off <= r->stored ? cursor_off : 0);
  return true;
}

// Stores `length` bytes of `text` plus a NUL at the end of the owner's
// recorder, then passes the piece on down the chain: from the recorder's
// pending mark when the mark lies in the piece, else whole. When a block
// cannot grow, that recording and those below it are lost, silently.
void src_record_text(SourceBuffer* owner, const char* text, size_t length) {
  if (!text) length = 0;
  while (owner && owner->recorder) {
    SourceBuffer* r = owner->recorder;
    if (r->line_number != LOST && !store_piece(owner, text, length)) {
      run_log("A recording could not grow past %lu bytes: the body it holds is lost\n",
              static_cast<unsigned long>(owner->recorder->block_size));
      lose_from(owner->recorder);
    }
    r = owner->recorder;
    const char* mark = r->record_from;
    r->record_from = nullptr;
    if (mark && !std::less<const char*>()(mark, text) && !std::less<const char*>()(text + length, mark)) {
      length -= static_cast<size_t>(mark - text);
      text = mark;
    }
    owner = r;
  }
}

int16_t src_mark(SourceBuffer* b, const Token* tok) {
  if (!b) return 0;
  SourceBuffer* fresh = src_create_memory();
  if (!fresh) return 0;
  fresh->record_from = nullptr;  // as a recorder it holds no pending mark
  SourceBuffer* end = chain_end(b);
  end->recorder = fresh;
  // After a closing brace the recording starts behind it; otherwise with the
  // token itself.
  end->record_from = (!tok || tok->code == KW_RBRACE) ? b->cursor : const_cast<char*>(tok->begin);
  return 1;
}

// Passes the current line's text from the last recording's start up to
// `upto` to the last recorder and detaches it from its owner. Null when not
// recording or when the last piece could not be stored.
static SourceBuffer* detach_last(SourceBuffer* b, const char* upto, bool clear_mark) {
  SourceBuffer* owner = owner_of_last(b);
  if (!owner) return nullptr;
  const char* from = owner->record_from ? owner->record_from : b->record_from;
  // The piece goes to the last recorder only: the recorders above it get the
  // same text from the buffer later, since the buffer's record_from stays.
  src_record_text(owner, from, span(from, upto));
  SourceBuffer* last = owner->recorder;
  owner->recorder = nullptr;
  if (clear_mark) owner->record_from = nullptr;
  if (last && last->line_number == LOST) {
    src_free(last);
    return nullptr;
  }
  return last;
}

SourceBuffer* src_take_recording(SourceBuffer* b) {
  if (!b) return nullptr;
  SourceBuffer* last = detach_last(b, b->cursor, true);
  if (last) position_first_line(last);
  return last;
}

SourceBuffer* src_take_recording_upto(SourceBuffer* b, const char* end) {
  if (!b) return nullptr;
  return detach_last(b, end, false);
}

void src_splice(SourceBuffer* b, SourceBuffer* recorder, const char* text, char* resume) {
  if (!b) return;
  SourceBuffer* end = chain_end(b);
  end->recorder = recorder;
  if (recorder && text) src_record_text(end, text, strlen(text));
  end->record_from = resume;
  b->cursor = resume;
}

void src_rewind(SourceBuffer* b) {
  if (!b || src_is_file(b)) return;  // only stored lines can be read again
  if (!b->tokens) b->tokens = lexc_create();
  if (lexc_rewind_known(b)) return;
  LexCache* cache = b->tokens;
  position_first_line(b);
  if (cache) {
    cache->rewind_stored = b->stored;
    cache->rewind_size = b->size;
  }
}

SourceBuffer* src_clone(SourceBuffer* b) {
  if (!b || src_is_file(b) || b->block_size < sizeof(SourceBuffer) + 1) return nullptr;
  auto* copy = static_cast<SourceBuffer*>(malloc(b->block_size));
  if (!copy) return nullptr;
  if (!b->tokens) b->tokens = lexc_create();
  if (b->tokens) ++b->tokens->references;
  memcpy(copy, b, b->block_size);
  copy->recorder = nullptr;
  copy->file_name = nullptr;
  position_first_line(copy);
  return copy;
}

}  // namespace quib
