// Source buffers: creation and release, and reading the next line from a
// file or from a memory buffer of stored lines. Also the small text helpers
// every subsystem shares (skip_blanks, text_dup, text_copy).
//
// A file buffer starts with `capacity` bytes of line area in its own block
// and takes a heap area of its own, grown by doubling, for a longer line; the
// area never shrinks, so reading allocates only when a line is longer than
// every one before it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ctype.h"
#include "base/run.h"
#include "text/lex_cache.h"
#include "text/source.h"

namespace quib {

SourceBuffer* src_create(FILE* stream, uint32_t capacity) {
  // Below 2 a line could hold no character at all and reading would never
  // advance; such a capacity is raised to 2.
  if (capacity < 2) capacity = 2;
  if (capacity > SRC_MAX_LINE) capacity = SRC_MAX_LINE;
  size_t bytes = sizeof(SourceBuffer) + capacity + 1;
  auto* b = static_cast<SourceBuffer*>(malloc(bytes));
  if (!b) return nullptr;
  memset(b, 0, bytes);
  b->file = stream;
  b->size = capacity;
  b->block_size = static_cast<uint32_t>(bytes);
  b->cursor = src_text(b);
  b->record_from = src_text(b);
  return b;
}

FILE* (*src_file_reader)(const char* name) = nullptr;

// Opens `name` for reading when it is a regular file: its descriptor, or -1.
// Text mode is the default on this platform; the CR of a CR LF line end is
// removed by src_next_line instead.
// Only a regular file holds a script: a directory, a device such as
// /dev/zero (endless) or a FIFO (which could block the open) counts as a
// file that does not open. O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer; it changes nothing for a regular file.
static int open_regular(const char* name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

FILE* src_open_file(const char* name) {
  if (src_file_reader) return src_file_reader(name);
  int fd = open_regular(name);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

// A file src_open reads by itself: a stream would cost the C library's
// allocations of it and of its buffer (and the heap pages past them), a
// call to check the descriptor's mode, and the binding of its functions,
// at every request.
struct FileInput {
  int fd;
  uint32_t pos;   // the next byte of `buffer` to hand out
  uint32_t end;   // the bytes of `buffer` the last read gave
  uint32_t room;  // the bytes `buffer` holds
  char* buffer;   // script_buffer while this input holds it, else its own
};

// The read buffer of a script file: a run reads its script from one file at
// a time, so this one static buffer spares an allocation (and its page) for
// each. Small enough to share a page with the other small variables: a
// page of a few KiB takes a read or two more, each cheaper than the page
// fault of a page of its own. A second file open at once gets a buffer of
// its own.
constexpr uint32_t INPUT_ROOM = 2048;
static char script_buffer[INPUT_ROOM];
static bool script_buffer_taken = false;

// Ends an input: its buffer given back, and its file closed when `closing`.
static void release_input(FileInput* in, bool closing) {
  if (closing) close(in->fd);
  if (in->buffer == script_buffer)
    script_buffer_taken = false;
  else
    free(in->buffer);
  free(in);
}

// Reads the next bytes of the input into its buffer; false at the end of the
// file or on a read error (as a stream's EOF).
static bool refill(FileInput* in) {
  ssize_t got;
  do got = read(in->fd, in->buffer, in->room);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  in->pos = 0;
  in->end = static_cast<uint32_t>(got);
  return true;
}

SourceBuffer* src_open(const char* name, uint32_t capacity) {
  if (!name) return nullptr;
  if (src_file_reader) {
    FILE* f = src_file_reader(name);
    return f != nullptr ? src_open_stream(f, name, capacity) : nullptr;
  }
  int fd = open_regular(name);
  if (fd < 0) return nullptr;
  auto* in = static_cast<FileInput*>(malloc(sizeof(FileInput)));
  if (in == nullptr) {
    close(fd);
    return nullptr;
  }
  *in = FileInput{fd, 0, 0, INPUT_ROOM, nullptr};
  if (!script_buffer_taken) {
    script_buffer_taken = true;
    in->buffer = script_buffer;
  } else {
    in->buffer = static_cast<char*>(malloc(INPUT_ROOM));
  }
  SourceBuffer* b = in->buffer != nullptr ? src_create(nullptr, capacity) : nullptr;
  if (b) b->file_name = text_dup(name);
  if (!b || !b->file_name) {
    free(b);
    release_input(in, true);  // a buffer not had is null: freeing it does nothing
    return nullptr;
  }
  b->input = in;
  return b;
}

SourceBuffer* src_open_stream(FILE* f, const char* name, uint32_t capacity) {
  SourceBuffer* b = src_create(f, capacity);
  if (b) b->file_name = text_dup(name);
  if (!b || !b->file_name) {
    if (b) free(b);
    fclose(f);
    return nullptr;
  }
  return b;
}

SourceBuffer* src_create_memory() {
  size_t bytes = sizeof(SourceBuffer) + 1;  // the spare NUL: an empty current line
  auto* b = static_cast<SourceBuffer*>(malloc(bytes));
  if (!b) return nullptr;
  memset(b, 0, bytes);
  b->block_size = static_cast<uint32_t>(bytes);
  b->cursor = src_text(b);
  b->record_from = src_text(b);
  return b;
}

void src_close(SourceBuffer* b) {
  if (!b) return;
  if (b->file) fclose(b->file);
  b->file = nullptr;
  if (b->input) release_input(b->input, true);
  b->input = nullptr;
  src_free(b);
}

void src_free(SourceBuffer* b) {
  // The chain is walked iteratively: recorders are memory buffers without a
  // stream, so closing one is freeing it.
  while (b) {
    SourceBuffer* next = b->recorder;
    if (b->input) release_input(b->input, false);
    lexc_release(b->tokens);
    free(b->long_line);
    free(b->file_name);
    free(b);
    b = next;
  }
}

// Gives a file buffer's line area room for at least `need` bytes, keeping
// the first `used`; false when memory runs out.
static bool grow_line(SourceBuffer* b, size_t used, size_t need) {
  size_t room = b->size;
  while (room < need) room = room > SRC_MAX_LINE / 2 ? SRC_MAX_LINE + 1 : room * 2;
  auto* area = static_cast<char*>(malloc(room));
  if (!area) return false;
  memcpy(area, src_text(b), used);
  free(b->long_line);
  b->long_line = area;
  b->size = static_cast<uint32_t>(room);
  return true;
}

// What read_line takes its bytes from. held_begin/held_end: the bytes read
// already and not yet handed out (none where they cannot be seen), taken
// with take; next: one byte (EOF at the end), put_back: the byte next gave.

// A stream of the C library.
struct StreamSource {
  FILE* f;
#ifdef __GLIBC__
  const char* held_begin() const { return f->_IO_read_ptr; }
  const char* held_end() const { return f->_IO_read_end; }
  void take(size_t n) { f->_IO_read_ptr += n; }
#else
  const char* held_begin() const { return nullptr; }
  const char* held_end() const { return nullptr; }
  void take(size_t) {}
#endif
  int next() { return getc_unlocked(f); }
  void put_back(int c) { ungetc(c, f); }
};

// A file src_open reads by itself.
struct InputSource {
  FileInput* in;
  const char* held_begin() const { return in->buffer + in->pos; }
  const char* held_end() const { return in->buffer + in->end; }
  void take(size_t n) { in->pos += static_cast<uint32_t>(n); }
  int next() {
    if (in->pos == in->end && !refill(in)) return EOF;
    return static_cast<unsigned char>(in->buffer[in->pos++]);
  }
  void put_back(int) { --in->pos; }
};

// Reads one line of a file buffer into its text area. Accepts any bytes; a
// line ends at LF, and a CR directly before that LF belongs to the line end.
// The area grows as the line needs. A line that reaches SRC_MAX_LINE bytes,
// or outgrows the memory there is, is cut there and the rest arrives as the
// next line; the cut is written to the debug log. Returns false at the end
// of the file (or on a read error).
template <typename Source>
static bool read_line(SourceBuffer* b, Source from) {
  char* line = src_text(b);
  size_t n = 0;
  bool got_any = false;
  bool ended = false;
  for (;;) {
    // The bytes read already, up to the line's end or the area's room, in
    // one move: what the byte loop below does to them. None held, a full
    // area and a cut take the byte loop.
    const char* held = from.held_begin();
    if (held < from.held_end() && n + 1 < b->size) {
      const size_t count = static_cast<size_t>(from.held_end() - held);
      const auto* lf = static_cast<const char*>(memchr(held, '\n', count));
      size_t take = lf ? static_cast<size_t>(lf - held) : count;
      if (take > b->size - 1 - n) take = b->size - 1 - n;
      memcpy(line + n, held, take);
      n += take;
      from.take(take);
      got_any = true;
      if (held + take == lf) {
        from.take(1);
        ended = true;
        break;
      }
      continue;
    }
    int c = from.next();
    if (c == EOF) break;
    got_any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (n + 1 >= b->size) {
      if (n >= SRC_MAX_LINE || !grow_line(b, n, n + 2)) {
        from.put_back(c);
        run_log_escaped("Line %lu of %s is cut after %lu bytes: %s\n", static_cast<unsigned long>(b->line_number + 1),
                b->file_name ? b->file_name : "stdin", static_cast<unsigned long>(n),
                n >= SRC_MAX_LINE ? "longer than a line may be" : "out of memory");
        break;
      }
      line = src_text(b);
    }
    line[n++] = static_cast<char>(c);
  }
  if (!got_any) return false;
  if (ended && n > 0 && line[n - 1] == '\r') --n;
  line[n] = '\0';
  return true;
}

static bool read_file_line(SourceBuffer* b) {
  return b->input != nullptr ? read_line(b, InputSource{b->input}) : read_line(b, StreamSource{b->file});
}

// The offset of the NUL that ends the memory buffer's current line, found
// from the cursor (or from the start when the cursor is not in the area).
static uint32_t memory_line_end(const SourceBuffer* b) {
  const char* text = src_text(b);
  uint32_t from = 0;
  if (b->cursor >= text && b->cursor <= text + b->stored) {
    from = static_cast<uint32_t>(b->cursor - text);
  }
  const void* nul = memchr(text + from, '\0', b->stored + 1 - from);
  return nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : b->stored;
}

char* src_next_line(SourceBuffer* b) {
  if (!b) return nullptr;
  if (b->recorder) {
    const char* from = b->record_from ? b->record_from : b->cursor;
    if (!from) from = "";
    src_record_text(b, from, strlen(from));
  }
  char* text = src_text(b);
  if (src_is_file(b)) {
    bool read = read_file_line(b);
    text = src_text(b);  // the line area may have moved
    if (!read) {
      text[0] = '\0';  // a reader that goes on finds nothing more
      b->cursor = text;
      b->record_from = text;
      return nullptr;
    }
    ++b->line_number;
    b->cursor = text;
    b->record_from = text;
    return text;
  }
  uint32_t end = memory_line_end(b);
  if (end + 1 >= b->stored) {
    // No stored line follows. The rest of the line was passed on above, so
    // the position moves to the line's end: it is not passed twice.
    b->cursor = text + end;
    b->record_from = text + end;
    return nullptr;
  }
  char* next = text + end + 1;
  uint32_t length = static_cast<uint32_t>(strlen(next));
  uint32_t after = b->stored - (end + 1) - (length + 1);
  b->size = after;
  b->cursor = next;
  b->record_from = next;
  return next;
}

}  // namespace quib
