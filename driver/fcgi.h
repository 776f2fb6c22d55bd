// Persistent mode: quib as a FastCGI application server. A master process
// owns the listening socket and keeps `workers` prefork workers, each
// serving one request at a time; every request runs exactly as a CGI run of
// the same request would (the parameters play the part of the environment,
// the stdin stream that of standard input, the stdout stream that of
// standard output), and nothing of one request is visible to the next.
#pragma once
#include <cstdint>

namespace quib {

struct FcgiOptions {
  const char* address = nullptr;  // "127.0.0.1:PORT", "[::1]:PORT" or a Unix socket path; null: inherited
  int workers = 0;                // 0: the number of cores
  int backlog = 128;
  long max_requests = 0;          // per worker before it is recycled; 0: never
  int socket_mode = 0660;         // permissions of a Unix socket
  int read_timeout_seconds = 30;  // a record stream that stalls longer is dropped
  uint64_t max_params = 1u << 20; // bytes of PARAMS per request
  uint64_t max_body = 1ull << 30; // bytes of STDIN per request, spooled to a temporary file
  // Set by a worker once it saw that accepted sockets keep the listening
  // socket's read timeout (Linux copies it): no setsockopt per connection.
  bool timeout_inherited = false;
};

// True when descriptor 0 is a listening socket (the FastCGI convention of a
// server that spawns its application with the socket as standard input).
// A connected socket, a pipe or a terminal is not.
bool fcgi_stdin_is_listener();

// Parses the arguments after `--fastcgi`: `[ADDRESS] [--workers N]
// [--backlog N] [--max-requests N] [--socket-mode OCTAL]`; writes a usage
// line to standard error and returns false when they do not parse.
[[nodiscard]] bool fcgi_parse_options(int argc, char** argv, FcgiOptions* options);

// Runs the server until SIGTERM or SIGINT (requests in flight finish);
// SIGHUP replaces the workers gracefully. Returns the process exit status.
int fcgi_main(const FcgiOptions& options);

// Serves the connections of one listening socket in this process, without a
// master (a worker's loop; also used by tests). Returns when `stop` is set
// or after `max_requests` requests (0: no limit).
int fcgi_serve_listener(int listen_fd, const FcgiOptions& options);

}  // namespace quib
