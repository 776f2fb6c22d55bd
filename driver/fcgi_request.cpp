// One FastCGI request run as the CGI run of the same request: the
// parameters replace the environment (on top of the worker's own, so the
// operator's settings hold), the spooled body is standard input, and what
// the run writes to standard output and standard error leaves as STDOUT and
// STDERR records of the request. The working directory is put back after
// the run, so a handler-mode request that moved into its script's directory
// leaves nothing for the next one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(s->fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->failed = true;
      return false;
    }
    done += static_cast<size_t>(n);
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

// Environment names a request may set: not empty, no '='.
bool usable_name(const std::string& name) { return !name.empty() && name.find('=') == std::string::npos; }

void install_environment(const std::vector<FcgiPair>& params) {
  clearenv();
  if (base_environment) {
    for (const std::string& entry : *base_environment) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos && eq > 0) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
  }
  for (const FcgiPair& p : params)
    if (usable_name(p.name) && p.name.find('\0') == std::string::npos && p.value.find('\0') == std::string::npos)
      setenv(p.name.c_str(), p.value.c_str(), 1);
}

}  // namespace

void fcgi_capture_base_environment() {
  static std::vector<std::string> saved;
  saved.clear();
  for (char** e = environ; e && *e; ++e) saved.emplace_back(*e);
  base_environment = &saved;
}

int fcgi_run_request(int fd, uint16_t request_id, const std::vector<FcgiPair>& params, FILE* body,
                     bool* client_gone) {
  int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  install_environment(params);

  RecordStream out_stream{fd, request_id, FCGI_STDOUT, {}, false, false};
  RecordStream err_stream{fd, request_id, FCGI_STDERR, {}, false, false};
  FILE* out = open_stream(&out_stream);
  FILE* err = open_stream(&err_stream);
  FILE* saved_stderr = stderr;
  if (err) stderr = err;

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
  // The streams end with their empty records; STDERR only when it was used.
  bool ok = out != nullptr && flush_stream(&out_stream);
  if (err) ok = flush_stream(&err_stream) && ok;
  if (out) fclose(out);
  if (err) fclose(err);
  std::string tail;
  fcgi_append_record(&tail, FCGI_STDOUT, request_id, {});
  if (err_stream.wrote) fcgi_append_record(&tail, FCGI_STDERR, request_id, {});
  if (ok) {
    size_t done = 0;
    while (done < tail.size()) {
      ssize_t n = write(fd, tail.data() + done, tail.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  *client_gone = !ok;
  if (cwd >= 0) {
    if (fchdir(cwd) != 0) status = status == 0 ? 1 : status;
    close(cwd);
  }
  return status;
}

}  // namespace quib
