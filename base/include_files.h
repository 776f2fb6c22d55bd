// Included files read once per run: the first include of a name reads the
// file's bytes and the run keeps them; every later include of that name (a
// loop's passes, a procedure's calls, the same header in two places) reads
// the kept bytes again without opening the file, so a file changed while a
// run goes on is seen by that run as it was first read. A file larger than
// INCLUDE_KEEP_MAX, more than INCLUDE_KEEP_FILES names, more than
// INCLUDE_KEEP_BYTES in all, or bytes that would take more than half of
// the memory the run's limit leaves are not kept: such an include is read
// from the file each time, as before. A run that writes a file (`output`)
// or runs a command (`shell`) forgets what it kept: whatever it includes
// after that is read again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quib {

constexpr size_t INCLUDE_KEEP_MAX = 1u << 20;
constexpr size_t INCLUDE_KEEP_BYTES = 8u << 20;
constexpr uint32_t INCLUDE_KEEP_FILES = 64;

// A kept file's bytes, in one block with this header; shared by the
// streams reading them, and freed when forgotten and no stream reads them.
struct KeptBytes {
  uint32_t readers;  // open streams over the bytes
  bool forgotten;    // no longer kept: freed by the last reader's close
  size_t size;
  // The bytes follow the header in its block.
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct IncludeFile {
  char* name;  // the name the include gave, as given
  KeptBytes* bytes;
};

// The run's kept files (RunContext::include_files): freed with the run.
class IncludeFiles {
 public:
  IncludeFiles() = default;
  ~IncludeFiles() { clear(); }
  IncludeFiles(const IncludeFiles&) = delete;
  IncludeFiles& operator=(const IncludeFiles&) = delete;
  IncludeFiles(IncludeFiles&& other) noexcept { take(&other); }
  IncludeFiles& operator=(IncludeFiles&& other) noexcept {
    if (this != &other) {
      clear();
      take(&other);
    }
    return *this;
  }

  // The bytes kept for `name`, or null.
  [[nodiscard]] const IncludeFile* find(const char* name) const;
  // Reads the rest of `stream` (opened on `name`) and keeps its bytes; null,
  // with the stream read part of the way, when they are not kept.
  [[nodiscard]] const IncludeFile* keep(const char* name, FILE* stream);
  // Forgets every kept file; the bytes an open stream reads stay until it
  // is closed.
  void clear();

 private:
  void take(IncludeFiles* other);
  IncludeFile* files_ = nullptr;
  uint32_t count_ = 0;
  uint32_t room_ = 0;
  size_t held_ = 0;
};

// A read-only stream over kept bytes, from their start, which keeps them
// while it is open. Null when memory runs out.
[[nodiscard]] FILE* include_stream(const IncludeFile* file);

}  // namespace quib
