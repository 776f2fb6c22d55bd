// Script source buffers: a file read one line at a time into a fixed text
// area, or a memory buffer of NUL-terminated lines stored back to back (a
// recording). A buffer can record what is read through a chain of memory
// buffers; loops, procedures and SQL directives replay or edit recordings.
//
// Layout: one heap block, the SourceBuffer header followed by the text area
// (src_text). A file buffer's area holds the current line and its NUL; it
// starts with room for `capacity` bytes in the block and moves to a heap
// area of its own (`long_line`) when a longer line arrives, so a line of any
// length up to SRC_MAX_LINE bytes is one line. A memory buffer's area holds
// `stored` bytes of lines plus one spare NUL. Pointers `cursor` and
// `record_from` point into the buffer's own current line (or, for a recorder
// in a chain, `record_from` is a pending mark into the text being passed on).
//
// Ownership: a buffer owns its text area, its file name and its recorder
// chain. src_close closes the stream; src_free leaves it open. A recording
// taken out of the chain belongs to the caller, who releases it with src_free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/strings.h"

namespace quib {

struct LexCache;
struct Token;
struct FileInput;

struct SourceBuffer {
  FILE* file;            // the stream read; null for a memory buffer (and for `input`)
  FileInput* input;      // a file src_open reads itself, without a stream; null otherwise
  char* record_from;     // start of the current line's text not yet recorded, or a pending mark
  char* cursor;          // read position of the lexer and the scanner
  uint32_t size;         // file: room of the line area; memory: bytes stored after the current line
  uint32_t line_number;  // lines read from the file so far (memory buffers: 0)
  SourceBuffer* recorder;  // memory buffer receiving a copy of what is read, or null
  char* file_name;       // heap copy of the name for error reports; null for stdin and memory
  uint32_t stored;       // memory buffer: bytes of lines held in the text area
  uint32_t block_size;   // bytes of the whole heap block (header + text area)
  char* long_line;       // file buffer: the heap line area once a line outgrew the block; else null
  LexCache* tokens;      // memory buffer read again: its token cache (text/lex_cache.h), or null
  uint32_t token_last;   // with a cache: slot + 1 of the entry of the last token read, or 0
  uint32_t token_next;   // with a cache: slot + 1 of the entry expected next (a hint), or 0
};

// The longest line a file buffer holds, in bytes. A longer line is cut
// there, and the cut is reported in the debug log; nothing near this size
// is a script.
constexpr uint32_t SRC_MAX_LINE = 1u << 30;

// Whether the buffer reads a file (through a stream or by itself), not
// stored lines.
inline bool src_is_file(const SourceBuffer* b) { return b->file != nullptr || b->input != nullptr; }

// The text area: a file buffer's current line, or a memory buffer's lines.
inline char* src_text(SourceBuffer* b) { return b->long_line ? b->long_line : reinterpret_cast<char*>(b + 1); }
inline const char* src_text(const SourceBuffer* b) {
  return b->long_line ? b->long_line : reinterpret_cast<const char*>(b + 1);
}

// New file buffer over `name` opened for reading; null when it does not open
// or memory runs out. The first line must be read with src_next_line. It
// reads the file itself, without a stream (through src_file_reader's stream
// when that is set).
[[nodiscard]] SourceBuffer* src_open(const char* name, uint32_t capacity);
// A stream over `name` (src_file_reader's, when set), for a reader that
// wants one (the include cache); null when it does not open or is no
// regular file, as for src_open.
[[nodiscard]] FILE* src_open_file(const char* name);
// src_open over a stream opened on `name`, which the buffer then owns (it is
// closed here when memory runs out).
[[nodiscard]] SourceBuffer* src_open_stream(FILE* stream, const char* name, uint32_t capacity);
// Persistent mode's reader of script files (driver/fcgi_scripts.cpp): when
// set, src_open takes the stream of `name` from it instead of opening the
// file itself. It refuses what src_open refuses (anything but a regular
// file) and returns null when the file does not open. Null in CGI mode.
extern FILE* (*src_file_reader)(const char* name);
// New file buffer over an open stream (no name); null when memory runs out.
[[nodiscard]] SourceBuffer* src_create(FILE* stream, uint32_t capacity);
// New empty memory buffer; null when memory runs out.
[[nodiscard]] SourceBuffer* src_create_memory();
// Closes the stream or the file (when set), then src_free.
void src_close(SourceBuffer* b);
// Frees the recorder chain, the name and the block; the stream (or the
// file) stays open.
void src_free(SourceBuffer* b);

// Reads the next line and makes it current: returns it, or null at the end.
// A file line's newline (and a CR before it) is removed; a line of any length
// (up to SRC_MAX_LINE) arrives whole. Passes the rest of the previous line to
// the recorder chain first. Pointers into the previous line are invalid.
char* src_next_line(SourceBuffer* b);

// Passes `length` bytes of text to the buffer's recorder chain.
void src_record_text(SourceBuffer* b, const char* text, size_t length);
// Starts a new innermost recording at the token (after it when it is `}`).
// 1, or 0 when memory runs out (nothing is recorded then).
[[nodiscard]] int16_t src_mark(SourceBuffer* b, const Token* tok);
// Ends the innermost recording up to the cursor and returns it positioned at
// its first line; null when not recording or when that recording was lost
// because its block could not grow. The caller owns the result.
[[nodiscard]] SourceBuffer* src_take_recording(SourceBuffer* b);
// Ends the innermost recording at `end` (a position in the current line) and
// returns it unpositioned; null when not recording.
[[nodiscard]] SourceBuffer* src_take_recording_upto(SourceBuffer* b, const char* end);
// Attaches `recorder` (may be null) as the newest recording, stores `text` in
// it as one piece and resumes recording and reading at `resume`.
void src_splice(SourceBuffer* b, SourceBuffer* recorder, const char* text, char* resume);
// Positions a memory buffer at its first line again. A buffer read again
// gets a token cache (text/lex_cache.h) when it has none.
void src_rewind(SourceBuffer* b);
// A private copy of a whole memory buffer (one block of block_size bytes),
// positioned at its first line, without recorders; null when memory runs out.
// The copy shares the original's token cache, made here when it has none:
// the copies of one procedure body hold the same text.
[[nodiscard]] SourceBuffer* src_clone(SourceBuffer* b);

// RAII owner of a source buffer: src_close on destruction.
class SourceOwner {
 public:
  explicit SourceOwner(SourceBuffer* b = nullptr) : b_(b) {}
  SourceOwner(const SourceOwner&) = delete;
  SourceOwner& operator=(const SourceOwner&) = delete;
  SourceOwner(SourceOwner&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  ~SourceOwner() { if (b_) src_close(b_); }
  SourceBuffer* get() const { return b_; }
  SourceBuffer* release() { SourceBuffer* b = b_; b_ = nullptr; return b; }
  explicit operator bool() const { return b_ != nullptr; }
 private:
  SourceBuffer* b_;
};

}  // namespace quib
