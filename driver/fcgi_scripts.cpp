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
// stay under HELD_MAX, the least recently used going first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "driver/fcgi_internal.h"

namespace quib {

namespace {

constexpr off_t FILE_MAX = 1 << 20;
constexpr size_t HELD_MAX = 32u << 20;
constexpr int64_t SETTLED_NS = 1000 * 1000 * 1000;

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

struct Kept {
  off_t size;
  int64_t modified_ns;
  int64_t changed_ns;
  std::shared_ptr<const std::string> bytes;  // shared with the streams reading it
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
  std::shared_ptr<const std::string> bytes;
  size_t at;
};

ssize_t reading_read(void* cookie, char* into, size_t size) {
  auto* r = static_cast<Reading*>(cookie);
  size_t left = r->bytes->size() - r->at;
  size_t n = size < left ? size : left;
  r->bytes->copy(into, n, r->at);
  r->at += n;
  return static_cast<ssize_t>(n);
}

int reading_close(void* cookie) {
  delete static_cast<Reading*>(cookie);
  return 0;
}

FILE* stream_over(std::shared_ptr<const std::string> bytes) {
  auto* r = new (std::nothrow) Reading{std::move(bytes), 0};
  if (!r) return nullptr;
  cookie_io_functions_t io{};
  io.read = reading_read;
  io.close = reading_close;
  FILE* f = fopencookie(r, "r", io);
  if (!f) delete r;
  return f;
}

// Reads the whole of an open file; false on a read error.
bool read_all(int fd, off_t size, std::string* out) {
  out->resize(static_cast<size_t>(size));
  size_t done = 0;
  for (;;) {
    if (done == out->size()) out->resize(out->size() + 4096);  // it grew since the stat
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return true;
}

void forget(std::map<std::pair<dev_t, ino_t>, Kept>::iterator at) {
  held -= at->second.bytes->size();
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
  if (st.st_size > FILE_MAX) {
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
  }
  auto bytes = std::make_shared<std::string>();
  bool read_ok = read_all(fd, st.st_size, bytes.get());
  close(fd);
  if (!read_ok) return nullptr;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t last_change = ns(st.st_mtim) > ns(st.st_ctim) ? ns(st.st_mtim) : ns(st.st_ctim);
  if (ns(now) - last_change >= SETTLED_NS && bytes->size() == static_cast<size_t>(st.st_size)) {
    make_room(bytes->size());
    if (held + bytes->size() <= HELD_MAX) {
      kept[{st.st_dev, st.st_ino}] = Kept{st.st_size, ns(st.st_mtim), ns(st.st_ctim), bytes, ++uses};
      held += bytes->size();
    }
  }
  return stream_over(std::move(bytes));
}

}  // namespace quib
