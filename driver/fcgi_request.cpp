// One FastCGI request run as the CGI run of the same request: the
// parameters replace the environment (on top of the worker's own, so the
// operator's settings hold), the spooled body is standard input, and what
// the run writes to standard output and standard error leaves as STDOUT and
// STDERR records of the request. The working directory is put back after
// the run, so a handler-mode request that moved into its script's directory
// leaves nothing for the next one.
//
// While the run goes on, nothing else reads the connection, so the run's
// limit checks look at it (at most every CLIENT_CHECK_NS): a web server that
// closed the connection or sent ABORT_REQUEST for the request has no use
// for the rest of the page, and the run stops instead of working on for
// nobody.
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "base/clock.h"
#include "base/layout.h"
#include "base/run.h"
#include "driver/fcgi_internal.h"
#include "driver/request.h"

extern char** environ;

namespace quib {

namespace {

// The worker's own environment, taken once, as an `environ` array.
std::vector<char*> base_pointers;

// A stream of one record type to the connection, buffered to whole records
// in place: the bytes wait behind room for their header, so a record goes
// out in one writev, and nothing here allocates (the C library calls
// stream_write, and no exception may cross it).
constexpr size_t STREAM_PIECE = 65528;  // a multiple of 8 below the limit: a full record needs no padding

struct RecordStream {
  int fd;
  uint16_t request_id;
  uint8_t type;
  bool failed;
  bool wrote;
  size_t pending;
  uint8_t header[FCGI_HEADER_LEN];
  char data[STREAM_PIECE];
};

// STDOUT and STDERR of the request that runs (one at a time in a worker).
QUIB_LARGE_BUFFER RecordStream streams[2];

const uint8_t ZEROS[8] = {};

void start_stream(RecordStream* s, int fd, uint16_t request_id, uint8_t type) {
  s->fd = fd;
  s->request_id = request_id;
  s->type = type;
  s->failed = false;
  s->wrote = false;
  s->pending = 0;
}

// The pending bytes as one record: header, bytes and padding as pieces for
// writev at `v`; returns how many pieces.
int record_pieces(RecordStream* s, iovec* v) {
  auto padding = static_cast<uint8_t>((8 - s->pending % 8) % 8);
  fcgi_encode_header(s->header, s->type, s->request_id, static_cast<uint16_t>(s->pending), padding);
  v[0] = iovec{s->header, FCGI_HEADER_LEN};
  v[1] = iovec{s->data, s->pending};
  v[2] = iovec{const_cast<uint8_t*>(ZEROS), padding};
  return padding > 0 ? 3 : 2;
}

bool flush_stream(RecordStream* s) {
  if (s->failed) return false;
  if (s->pending == 0) return true;
  iovec v[3];
  int count = record_pieces(s, v);
  s->pending = 0;
  if (!fcgi_write_vectors(s->fd, v, count)) {
    s->failed = true;
    return false;
  }
  s->wrote = true;
  return true;
}

ssize_t stream_write(void* cookie, const char* data, size_t size) {
  auto* s = static_cast<RecordStream*>(cookie);
  size_t done = 0;
  while (!s->failed) {
    size_t room = STREAM_PIECE - s->pending;
    size_t n = size - done < room ? size - done : room;
    memcpy(s->data + s->pending, data + done, n);
    s->pending += n;
    done += n;
    if (done == size) return static_cast<ssize_t>(size);
    if (!flush_stream(s)) break;
  }
  errno = EPIPE;
  return -1;
}

// The streams' buffers in the C library, the worker's for good (a buffer
// of the library's own would be allocated and freed with each request).
QUIB_LARGE_BUFFER char stream_buffers[2][1 << 16];

// The C library's streams over streams[0] and streams[1], opened by the
// first request and kept for the next ones. A request starts with them
// emptied (anything a failed write left in the buffer is dropped) and
// without their error flags.
FILE* stream_files[2];

FILE* request_stream(int which) {
  FILE*& f = stream_files[which];
  if (!f) {
    cookie_io_functions_t io{};
    io.write = stream_write;
    f = fopencookie(&streams[which], "w", io);
    if (!f) return nullptr;
    setvbuf(f, stream_buffers[which], _IOFBF, sizeof stream_buffers[which]);
  }
  __fpurge(f);
  clearerr(f);
  return f;
}

// What the streams still hold, their empty closing records (STDERR's only
// when it was used) and END_REQUEST with `status`, in one write.
bool finish_streams(int fd, uint16_t request_id, RecordStream* out, RecordStream* err, int status) {
  iovec v[7];
  int count = 0;
  if (out->pending > 0) count += record_pieces(out, v + count);
  if (err->pending > 0) {
    count += record_pieces(err, v + count);
    err->wrote = true;
  }
  uint8_t closing[2 * FCGI_HEADER_LEN + FCGI_END_RECORD_LEN];
  size_t length = 0;
  fcgi_encode_header(closing, FCGI_STDOUT, request_id, 0, 0);
  length += FCGI_HEADER_LEN;
  if (err->wrote) {
    fcgi_encode_header(closing + length, FCGI_STDERR, request_id, 0, 0);
    length += FCGI_HEADER_LEN;
  }
  fcgi_encode_end_request(closing + length, request_id, static_cast<uint32_t>(status), FCGI_REQUEST_COMPLETE);
  length += FCGI_END_RECORD_LEN;
  v[count++] = iovec{closing, length};
  return fcgi_write_vectors(fd, v, count);
}

constexpr int64_t CLIENT_CHECK_NS = 20 * 1000 * 1000;  // a poll() per 20 ms of running at most

// The connection of the request that runs now.
struct ClientWatch {
  int fd;
  uint16_t request_id;
  RecordStream* out;
  RecordStream* err;
  int64_t next_check_ns;
  bool records_at_socket;  // the socket's next bytes start a record: an ABORT_REQUEST can be peeked at
  RequestEnd end;
};

ClientWatch* watch = nullptr;

// Reads the ABORT_REQUEST record whose header was peeked at: header,
// content and padding. A record that does not arrive whole within a second
// (a web server sends records whole) leaves the connection unreadable:
// false, and it is dropped.
bool consume_record(int fd, const FcgiHeader& h) {
  size_t left = FCGI_HEADER_LEN + static_cast<size_t>(h.content_length) + h.padding_length;
  char sink[512];
  while (left > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    ssize_t n = recv(fd, sink, left < sizeof sink ? left : sizeof sink, MSG_DONTWAIT);
    if (n <= 0) return false;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// run_client_gone while a request runs. Data other than an abort of this
// request (nothing a web server sends while it waits) is left for the
// connection's loop.
bool client_gone() {
  ClientWatch* w = watch;
  if (!w) return false;
  if (w->end.closed || w->end.aborted) return true;
  int64_t now = clock_monotonic_ns();
  if (now < w->next_check_ns) return false;
  w->next_check_ns = now + CLIENT_CHECK_NS;
  pollfd p{w->fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) {
    w->end.closed = true;  // a web server never half-closes while it waits for the page
  } else if (w->records_at_socket) {
    uint8_t head[FCGI_HEADER_LEN];
    ssize_t n = recv(w->fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
      w->end.closed = true;
    } else if (n == static_cast<ssize_t>(sizeof head)) {
      FcgiHeader h = fcgi_decode_header(head);
      if (h.version == FCGI_VERSION_1 && h.type == FCGI_ABORT_REQUEST && h.request_id == w->request_id) {
        if (consume_record(w->fd, h)) w->end.aborted = true;
        else w->end.closed = true;
      }
    }
  }
  if (!w->end.closed && !w->end.aborted) return false;
  w->out->failed = true;  // nothing more of this request is sent
  w->err->failed = true;
  return true;
}

// Environment names a request may set: not empty, no '=' and no NUL (nor
// a NUL in the value).
bool usable_pair(const FcgiPairView& p) {
  return !p.name.empty() && memchr(p.name.data(), '=', p.name.size()) == nullptr &&
         memchr(p.name.data(), '\0', p.name.size()) == nullptr &&
         memchr(p.value.data(), '\0', p.value.size()) == nullptr;
}

uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// One entry "NAME=value" of an environment being built, with what finds it
// by its name.
struct EnvEntry {
  char* text;
  uint32_t name_length;
  uint32_t hash;
};

// A table of slots (open addressing over the names' hashes) that finds an
// entry of `entries` by its name: index + 1, 0 for a free slot. Its size is
// a power of two, at least twice the entries it holds.
struct EnvTable {
  std::vector<EnvEntry> entries;
  std::vector<uint32_t> slots;
};

// Puts `e` in `t`, a later entry of a name taking the earlier one's place.
// Allocates nothing: `t` has room for it.
void put_entry(EnvTable* t, const EnvEntry& e) {
  size_t mask = t->slots.size() - 1;
  for (size_t i = e.hash & mask;; i = (i + 1) & mask) {
    uint32_t& slot = t->slots[i];
    if (slot == 0) {
      t->entries.push_back(e);
      slot = static_cast<uint32_t>(t->entries.size());
      return;
    }
    EnvEntry& old = t->entries[slot - 1];
    if (old.hash == e.hash && old.name_length == e.name_length && memcmp(old.text, e.text, e.name_length) == 0) {
      old = e;
      return;
    }
  }
}

// The worker's own entries, kept once (base_entries: those with a name,
// one a name, in the order they came, as a table would leave them), and
// their table at the size the requests need (base_table; made again, larger,
// only when a request has more parameters than any before it).
std::vector<EnvEntry> base_entries;
EnvTable base_table;

// The request's environment, built here in one pass and handed to the C
// library as `environ` (setenv for each entry would compare every name with
// every other): the worker's own entries with the request's parameters in
// place of those of the same name, then the other parameters, a later one
// of a name winning. It starts as a copy of the worker's table; the
// parameters' entries are copied into one buffer. All of them keep their
// room for the next request, so a request allocates nothing here once one
// of its size has been served. It stays until the next request installs its
// own.
std::string environment_text;
EnvTable environment;
std::vector<char*> environment_pointers;

// The worker's table with room for `more` entries besides its own.
void size_base_table(size_t more) {
  size_t slots = 16;
  while (slots < 2 * (base_entries.size() + more)) slots *= 2;
  if (slots <= base_table.slots.size()) return;
  EnvTable larger;  // made whole before it takes the old one's place
  larger.slots.assign(slots, 0);
  larger.entries.reserve(base_entries.size());
  for (const EnvEntry& e : base_entries) put_entry(&larger, e);
  base_table = std::move(larger);
}

// False when memory ran out; `environ` is then the worker's own.
bool install_environment(const std::vector<FcgiPairView>& params) {
  // The worker's own while the request's is built: never the pointers of
  // entries about to change.
  environ = base_pointers.empty() ? nullptr : base_pointers.data();
  try {
    size_t text = 0;
    for (const FcgiPairView& p : params) text += p.name.size() + 1 + p.value.size() + 1;
    environment_text.resize(text);  // one buffer that never moves while it is filled
    size_base_table(params.size());
    environment.slots = base_table.slots;
    environment.entries.reserve(base_table.entries.size() + params.size());
    environment.entries = base_table.entries;
    char* at = environment_text.data();
    for (const FcgiPairView& p : params) {
      if (!usable_pair(p)) continue;
      EnvEntry e{at, static_cast<uint32_t>(p.name.size()), name_hash(p.name)};
      memcpy(at, p.name.data(), p.name.size());
      at += p.name.size();
      *at++ = '=';
      memcpy(at, p.value.data(), p.value.size());
      at += p.value.size();
      *at++ = '\0';
      put_entry(&environment, e);
    }
    environment_pointers.resize(environment.entries.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < environment.entries.size(); ++i) environment_pointers[i] = environment.entries[i].text;
  environment_pointers.back() = nullptr;
  environ = environment_pointers.data();
  return true;
}

}  // namespace

bool fcgi_capture_base_environment() {
  static std::vector<std::string> saved;
  base_pointers.clear();
  base_entries.clear();
  base_table = EnvTable{};
  try {
    saved.clear();
    for (char** e = environ; e && *e; ++e) saved.emplace_back(*e);
    EnvTable once;  // the entries of a name, one a name
    once.slots.assign(16, 0);
    while (once.slots.size() < 2 * saved.size()) once.slots.assign(once.slots.size() * 2, 0);
    once.entries.reserve(saved.size());
    for (std::string& entry : saved) {
      base_pointers.push_back(entry.data());
      size_t eq = entry.find('=');
      if (eq == 0 || eq == std::string::npos) continue;  // no name: not an entry a program looks up
      std::string_view name(entry.data(), eq);
      put_entry(&once, EnvEntry{entry.data(), static_cast<uint32_t>(eq), name_hash(name)});
    }
    base_pointers.push_back(nullptr);
    base_entries = std::move(once.entries);
    size_base_table(64);
  } catch (const std::bad_alloc&) {
    base_pointers.clear();
    base_entries.clear();
    return false;
  }
  return true;
}

int fcgi_run_request(int fd, uint16_t request_id, const std::vector<FcgiPairView>& params, FILE* body,
                     RecordsAhead ahead, RequestEnd* end) {
  // The worker's own directory, opened once: every request starts there.
  static int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *end = RequestEnd{};
  bool ready = install_environment(params);

  RecordStream* out_stream = &streams[0];
  RecordStream* err_stream = &streams[1];
  start_stream(out_stream, fd, request_id, FCGI_STDOUT);
  start_stream(err_stream, fd, request_id, FCGI_STDERR);
  FILE* out = request_stream(0);
  FILE* err = request_stream(1);
  FILE* saved_stderr = stderr;
  if (err) stderr = err;
  ClientWatch current{fd, request_id, out_stream, err_stream, clock_monotonic_ns() + CLIENT_CHECK_NS,
                      ahead != RecordsAhead::Other, {}};
  current.end.aborted = ahead == RecordsAhead::Abort;
  watch = &current;
  run_client_gone = client_gone;

  int status = EXIT_RESOURCE_LIMIT;
  if (ready && out) {
    char program[] = "quib";
    char* argv[] = {program, nullptr};
    try {
      status = req_main(1, argv, body, out);
    } catch (const std::bad_alloc&) {
      // Memory ran out inside the C++ runtime: the run's status and lines,
      // as the program's entry gives them.
      run_say_out_of_memory();
      run_log_close();
      status = EXIT_RESOURCE_LIMIT;
    }
    fflush(out);
  } else {
    // No environment or no page stream: memory ran out before the run.
    fprintf(stderr, "quib: Error: memory allocation failed\n");
  }
  if (err) {
    fflush(err);
    stderr = saved_stderr;
  }
  run_client_gone = nullptr;
  watch = nullptr;
  *end = current.end;
  if (cwd >= 0 && fchdir(cwd) != 0) status = status == 0 ? 1 : status;
  // An aborted request's page is not wanted: only END_REQUEST follows.
  if (end->aborted) {
    uint8_t record[FCGI_END_RECORD_LEN];
    fcgi_encode_end_request(record, request_id, static_cast<uint32_t>(status), FCGI_REQUEST_COMPLETE);
    iovec v{record, sizeof record};
    if (!fcgi_write_vectors(fd, &v, 1)) end->closed = true;
  } else if (!end->closed) {
    if (out_stream->failed || err_stream->failed || !finish_streams(fd, request_id, out_stream, err_stream, status))
      end->closed = true;
  }
  return status;
}

}  // namespace quib
