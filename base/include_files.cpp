// Included files read once per run (see include_files.h).
#include "base/include_files.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include "base/mem.h"

namespace quib {

namespace {

// Whether `bytes` more may be taken for kept files: at most half of what
// the run's memory limit leaves, so that keeping a file never brings a run
// to its limit (a refused allocation would stop it).
bool affordable(size_t bytes) {
  return static_cast<int64_t>(bytes) <= mem_state.room / 2;
}

struct Reading {
  KeptBytes* bytes;
  size_t at;
};

ssize_t reading_read(void* cookie, char* into, size_t size) {
  auto* r = static_cast<Reading*>(cookie);
  size_t left = r->bytes->size - r->at;
  size_t n = size < left ? size : left;
  if (n > 0) memcpy(into, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<ssize_t>(n);
}

void release(KeptBytes* bytes) {
  if (bytes->readers == 0 && bytes->forgotten) free(bytes);
}

int reading_close(void* cookie) {
  auto* r = static_cast<Reading*>(cookie);
  --r->bytes->readers;
  release(r->bytes);
  free(r);
  return 0;
}

}  // namespace

const IncludeFile* IncludeFiles::find(const char* name) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (strcmp(files_[i].name, name) == 0) return &files_[i];
  return nullptr;
}

const IncludeFile* IncludeFiles::keep(const char* name, FILE* stream) {
  if (count_ >= INCLUDE_KEEP_FILES) return nullptr;
  // The bytes after the header, in a block grown as they come; one byte
  // past the bound says the file is too large.
  constexpr size_t HEAD = sizeof(KeptBytes);
  size_t size = 0, capacity = 0;
  KeptBytes* bytes = nullptr;
  for (;;) {
    if (size == capacity) {
      size_t want = capacity == 0 ? 4096 : capacity * 2;
      if (want > INCLUDE_KEEP_MAX + 1) want = INCLUDE_KEEP_MAX + 1;
      if (want == capacity || held_ + want > INCLUDE_KEEP_BYTES || !affordable(want - capacity + HEAD)) break;
      auto* grown = static_cast<KeptBytes*>(realloc(bytes, HEAD + want));
      if (!grown) break;
      bytes = grown;
      capacity = want;
    }
    size_t n = fread(bytes->data() + size, 1, capacity - size, stream);
    size += n;
    if (n == 0) {
      if (ferror(stream)) break;
      // The whole file: kept.
      if (count_ == room_) {
        uint32_t more = room_ == 0 ? 4 : room_ * 2;
        if (!affordable(more * sizeof(IncludeFile))) break;
        auto* grown = static_cast<IncludeFile*>(realloc(files_, more * sizeof(IncludeFile)));
        if (!grown) break;
        files_ = grown;
        room_ = more;
      }
      size_t length = strlen(name);
      if (!affordable(length + 1)) break;
      auto* copy = static_cast<char*>(malloc(length + 1));
      if (!copy) break;
      memcpy(copy, name, length + 1);
      bytes->readers = 0;
      bytes->forgotten = false;
      bytes->size = size;
      files_[count_] = IncludeFile{copy, bytes};
      held_ += capacity;
      return &files_[count_++];
    }
  }
  free(bytes);
  return nullptr;
}

void IncludeFiles::clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    free(files_[i].name);
    files_[i].bytes->forgotten = true;
    release(files_[i].bytes);
  }
  free(files_);
  files_ = nullptr;
  count_ = room_ = 0;
  held_ = 0;
}

void IncludeFiles::take(IncludeFiles* other) {
  files_ = other->files_;
  count_ = other->count_;
  room_ = other->room_;
  held_ = other->held_;
  other->files_ = nullptr;
  other->count_ = other->room_ = 0;
  other->held_ = 0;
}

FILE* include_stream(const IncludeFile* file) {
  auto* r = static_cast<Reading*>(malloc(sizeof(Reading)));
  if (!r) return nullptr;
  *r = Reading{file->bytes, 0};
  cookie_io_functions_t io{};
  io.read = reading_read;
  io.close = reading_close;
  FILE* f = fopencookie(r, "r", io);
  if (!f) {
    free(r);
    return nullptr;
  }
  ++file->bytes->readers;
  return f;
}

}  // namespace quib
