// Script files read once per worker (src_file_reader in persistent mode): a
// worker that serves the same pages again and again keeps their bytes, and
// a later request that opens the same file gets a stream over the kept
// bytes after one stat instead of an open, reads and a close.
//
// A kept file is known by its device and inode (so the same file reached by
// another name or from another working directory is the same entry) and is
// used only while its size and its modification and change times, to the
// nanosecond, are what they were when it was read: a file written, renamed
// over or changed in its permissions since is read again. File times move
// in clock ticks, so a file changed twice within one tick could keep the
// same times with other bytes; a file changed less than SETTLED_NS ago is
// therefore read and served but not kept until its times have settled.
// Files beyond FILE_MAX are read as in CGI mode; the kept bytes of a worker
// stay under HELD_MAX, the least recently used going first. They live in
// pages of their own (an anonymous mapping), outside the allocator seam, so
// they never count against a request's memory limit.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "base/clock.h"
#include "driver/fcgi_internal.h"

namespace quib {

namespace {

constexpr off_t FILE_MAX = 1 << 20;
constexpr size_t HELD_MAX = 32u << 20;
constexpr int64_t SETTLED_NS = 1000 * 1000 * 1000;

// A file time (stat's st_mtim or st_ctim) in nanoseconds.
template <typename FileTime>
int64_t ns(const FileTime& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A file's bytes in a mapping of their own.
struct Bytes {
  char* data = nullptr;
  size_t size = 0;    // the file's bytes
  size_t mapped = 0;  // the mapping's length
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() {
    if (data) munmap(data, mapped);
  }
};

struct Kept {
  off_t size;
  int64_t modified_ns;
  int64_t changed_ns;
  std::shared_ptr<const Bytes> bytes;  // shared with the streams reading it
  uint64_t last_used;
};

std::map<std::pair<dev_t, ino_t>, Kept> kept;
size_t held = 0;
uint64_t uses = 0;

bool unchanged(const Kept& k, const struct stat& st) {
  return k.size == st.st_size && k.modified_ns == ns(st.st_mtim) && k.changed_ns == ns(st.st_ctim);
}

// A stream over kept bytes: reading only, from the start.
struct Reading {
  std::shared_ptr<const Bytes> bytes;
  size_t at;
};

ssize_t reading_read(void* cookie, char* into, size_t size) {
  auto* r = static_cast<Reading*>(cookie);
  size_t left = r->bytes->size - r->at;
  size_t n = size < left ? size : left;
  if (n > 0) memcpy(into, r->bytes->data + r->at, n);
  r->at += n;
  return static_cast<ssize_t>(n);
}

int reading_close(void* cookie) {
  delete static_cast<Reading*>(cookie);
  return 0;
}

FILE* stream_over(std::shared_ptr<const Bytes> bytes) {
  auto* r = new (std::nothrow) Reading{std::move(bytes), 0};
  if (!r) return nullptr;
  cookie_io_functions_t io{};
  io.read = reading_read;
  io.close = reading_close;
  FILE* f = fopencookie(r, "r", io);
  if (!f) delete r;
  return f;
}

// Reads an open file of `size` bytes into a mapping of its own; null on a
// read error, when it is no longer `size` bytes long (it is being written:
// the caller reads it as in CGI mode), or when no mapping can be made.
std::shared_ptr<const Bytes> read_all(int fd, off_t size) {
  auto bytes = std::make_shared<Bytes>();
  // One byte more than the file holds, to see a file that grew.
  size_t want = static_cast<size_t>(size) + 1;
  void* area = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  bytes->data = static_cast<char*>(area);
  bytes->mapped = want;
  size_t done = 0;
  while (done < want) {
    ssize_t n = read(fd, bytes->data + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != static_cast<size_t>(size)) return nullptr;
  bytes->size = done;
  return bytes;
}

void forget(std::map<std::pair<dev_t, ino_t>, Kept>::iterator at) {
  held -= at->second.bytes->size;
  kept.erase(at);
}

// Makes room for `size` more kept bytes, the least recently used first.
void make_room(size_t size) {
  while (!kept.empty() && held + size > HELD_MAX) {
    auto oldest = kept.begin();
    for (auto i = kept.begin(); i != kept.end(); ++i)
      if (i->second.last_used < oldest->second.last_used) oldest = i;
    forget(oldest);
  }
}

}  // namespace

FILE* fcgi_read_script(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) return nullptr;  // as src_open: only a regular file holds a script
  auto found = kept.find({st.st_dev, st.st_ino});
  if (found != kept.end()) {
    if (unchanged(found->second, st)) {
      found->second.last_used = ++uses;
      return stream_over(found->second.bytes);
    }
    forget(found);
  }
  // Read it: opened as src_open opens a file (a FIFO put in its place since
  // the stat must not block the open), and the times taken from what was
  // opened.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  if (st.st_size <= FILE_MAX) {
    if (std::shared_ptr<const Bytes> bytes = read_all(fd, st.st_size)) {
      close(fd);
      int64_t last_change = ns(st.st_mtim) > ns(st.st_ctim) ? ns(st.st_mtim) : ns(st.st_ctim);
      if (clock_wall_ns() - last_change >= SETTLED_NS) {
        make_room(bytes->size);
        if (held + bytes->size <= HELD_MAX) {
          kept[{st.st_dev, st.st_ino}] = Kept{st.st_size, ns(st.st_mtim), ns(st.st_ctim), bytes, ++uses};
          held += bytes->size;
        }
      }
      return stream_over(std::move(bytes));
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return nullptr;
    }
  }
  // Too large to keep, or changing while it was read: read as in CGI mode.
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

}  // namespace quib
