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
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "base/run.h"
#include "driver/fcgi_internal.h"
#include "driver/request.h"

extern char** environ;

namespace quib {

namespace {

std::vector<std::string>* base_environment = nullptr;

// A stream of one record type to the connection, buffered to whole records.
struct RecordStream {
  int fd;
  uint16_t request_id;
  uint8_t type;
  std::string pending;
  bool failed;
  bool wrote;
};

bool flush_stream(RecordStream* s) {
  if (s->pending.empty() || s->failed) return !s->failed;
  std::string out;
  fcgi_append_stream(&out, s->type, s->request_id, s->pending);
  s->pending.clear();
  if (!fcgi_write_all(s->fd, out)) {
    s->failed = true;
    return false;
  }
  s->wrote = true;
  return true;
}

ssize_t stream_write(void* cookie, const char* data, size_t size) {
  auto* s = static_cast<RecordStream*>(cookie);
  if (s->failed) {
    errno = EPIPE;
    return -1;
  }
  s->pending.append(data, size);
  if (s->pending.size() >= 65528 && !flush_stream(s)) {
    errno = EPIPE;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

FILE* open_stream(RecordStream* s) {
  cookie_io_functions_t io{};
  io.write = stream_write;
  FILE* f = fopencookie(s, "w", io);
  if (f) setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

constexpr int64_t CLIENT_CHECK_NS = 20 * 1000 * 1000;  // a poll() per 20 ms of running at most

int64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The connection of the request that runs now.
struct ClientWatch {
  int fd;
  uint16_t request_id;
  RecordStream* out;
  RecordStream* err;
  int64_t next_check_ns;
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
  int64_t now = monotonic_ns();
  if (now < w->next_check_ns) return false;
  w->next_check_ns = now + CLIENT_CHECK_NS;
  pollfd p{w->fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) {
    w->end.closed = true;  // a web server never half-closes while it waits for the page
  } else {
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

// Environment names a request may set: not empty, no '='.
bool usable_name(const std::string& name) { return !name.empty() && name.find('=') == std::string::npos; }

// The request's environment, built here in one pass and handed to the C
// library as `environ` (setenv for each entry would compare every name with
// every other). It stays until the next request installs its own.
std::vector<std::string> environment_text;
std::vector<char*> environment_pointers;

void install_environment(const std::vector<FcgiPair>& params) {
  environment_text.clear();
  // Name -> index in environment_text; the names are views into the base
  // environment and the parameters, which outlive the map.
  std::unordered_map<std::string_view, size_t> at;
  auto put = [&](std::string_view name, std::string_view value) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append(1, '=').append(value);
    auto [slot, fresh] = at.emplace(name, environment_text.size());
    if (fresh) environment_text.push_back(std::move(entry));
    else environment_text[slot->second] = std::move(entry);  // a later one wins
  };
  if (base_environment) {
    for (const std::string& entry : *base_environment) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos && eq > 0)
        put(std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
    }
  }
  for (const FcgiPair& p : params)
    if (usable_name(p.name) && p.name.find('\0') == std::string::npos && p.value.find('\0') == std::string::npos)
      put(p.name, p.value);
  environment_pointers.clear();
  for (std::string& entry : environment_text) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);
  environ = environment_pointers.data();
}

}  // namespace

void fcgi_capture_base_environment() {
  static std::vector<std::string> saved;
  saved.clear();
  for (char** e = environ; e && *e; ++e) saved.emplace_back(*e);
  base_environment = &saved;
}

int fcgi_run_request(int fd, uint16_t request_id, const std::vector<FcgiPair>& params, FILE* body,
                     RequestEnd* end) {
  // The worker's own directory, opened once: every request starts there.
  static int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  install_environment(params);

  RecordStream out_stream{fd, request_id, FCGI_STDOUT, {}, false, false};
  RecordStream err_stream{fd, request_id, FCGI_STDERR, {}, false, false};
  FILE* out = open_stream(&out_stream);
  FILE* err = open_stream(&err_stream);
  FILE* saved_stderr = stderr;
  if (err) stderr = err;
  ClientWatch current{fd, request_id, &out_stream, &err_stream, monotonic_ns() + CLIENT_CHECK_NS, {}};
  watch = &current;
  run_client_gone = client_gone;

  int status = 1;
  if (out) {
    char program[] = "quib";
    char* argv[] = {program, nullptr};
    try {
      status = req_main(1, argv, body, out);
    } catch (const std::bad_alloc&) {
      run_log("Error: memory allocation\n");
      status = 1;
    }
    fflush(out);
  }
  if (err) {
    fflush(err);
    stderr = saved_stderr;
  }
  run_client_gone = nullptr;
  watch = nullptr;
  *end = current.end;
  if (out) fclose(out);  // flushed above: nothing more goes through them
  if (err) fclose(err);
  // What the streams still hold and their empty closing records (STDERR's
  // only when it was used) go out with END_REQUEST in one write. An aborted
  // request's page is not wanted: only END_REQUEST follows.
  if (!end->aborted && !end->closed) {
    if (!out || out_stream.failed || err_stream.failed) {
      end->closed = true;
    } else {
      std::string& tail = end->tail;
      if (!out_stream.pending.empty()) fcgi_append_stream(&tail, FCGI_STDOUT, request_id, out_stream.pending);
      if (!err_stream.pending.empty()) {
        fcgi_append_stream(&tail, FCGI_STDERR, request_id, err_stream.pending);
        err_stream.wrote = true;
      }
      fcgi_append_record(&tail, FCGI_STDOUT, request_id, {});
      if (err_stream.wrote) fcgi_append_record(&tail, FCGI_STDERR, request_id, {});
    }
  }
  if (cwd >= 0 && fchdir(cwd) != 0) status = status == 0 ? 1 : status;
  return status;
}

}  // namespace quib
