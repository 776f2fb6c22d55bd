// The FastCGI server: the listening socket (an address, descriptor 0 when it
// is a listening socket, or systemd's LISTEN_FDS), the options, the master
// that keeps the prefork workers, and each worker's accept loop.
//
// Signals: in the master, SIGTERM/SIGINT stop the workers (each finishes the
// request in flight) and then the master; SIGHUP starts a fresh set of
// workers and lets the old ones finish and leave; a worker that dies is
// replaced. Workers poll the socket with a short timeout, so a stop never
// waits on a blocked accept.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run.h"
#include "db/db.h"
#include "driver/fcgi_internal.h"
#include "text/source.h"

namespace quib {

volatile sig_atomic_t fcgi_stop_requested = 0;

namespace {

volatile sig_atomic_t master_stop = 0;
volatile sig_atomic_t master_reload = 0;
volatile sig_atomic_t master_child = 0;

void on_worker_stop(int) { fcgi_stop_requested = 1; }
void on_master_stop(int) { master_stop = 1; }
void on_master_reload(int) { master_reload = 1; }
void on_master_child(int) { master_child = 1; }

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR and the flag is seen
  sigaction(signal_number, &sa, nullptr);
}

bool parse_long(const char* text, long low, long high, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// The device and inode of the socket file this server made, so that it
// removes that file when it stops and not one another server has made at
// the same path since.
dev_t socket_device = 0;
ino_t socket_inode = 0;

// A Unix socket path, made afresh (a stale socket file is replaced, any other
// file is left alone and the bind fails).
int listen_unix(const char* path, const FcgiOptions& o) {
  sockaddr_un addr{};
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path) + 1);
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path, static_cast<mode_t>(o.socket_mode)) != 0 ||
      listen(fd, o.backlog) != 0 || lstat(path, &st) != 0) {
    close(fd);
    return -1;
  }
  socket_device = st.st_dev;
  socket_inode = st.st_ino;
  return fd;
}

// Removes the socket file at `path` if it is still the one this server made.
void remove_own_socket(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket_device && st.st_ino == socket_inode)
    unlink(path);
}

// "HOST:PORT" or "[V6]:PORT"; numeric hosts only, so that no name service is
// asked at start-up.
int listen_inet(const char* address, const FcgiOptions& o) {
  std::string text(address);
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close_bracket = text.find(']');
    if (close_bracket == std::string::npos || close_bracket + 1 >= text.size() || text[close_bracket + 1] != ':') return -1;
    host = text.substr(1, close_bracket - 1);
    port = text.substr(close_bracket + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return -1;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd >= 0 && (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, o.backlog) != 0)) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

bool is_listener(int fd) {
  int accepting = 0;
  socklen_t length = sizeof accepting;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting != 0;
}

// The socket handed over by systemd: LISTEN_PID names this process and
// LISTEN_FDS counts descriptors from 3.
int inherited_systemd_socket() {
  long pid = 0, count = 0;
  if (!parse_long(getenv("LISTEN_PID"), 1, 1L << 30, &pid) || pid != getpid()) return -1;
  if (!parse_long(getenv("LISTEN_FDS"), 1, 64, &count)) return -1;
  return is_listener(3) ? 3 : -1;
}

int open_listener(const FcgiOptions& o) {
  if (o.address && *o.address) {
    return strchr(o.address, '/') ? listen_unix(o.address, o) : listen_inet(o.address, o);
  }
  int fd = inherited_systemd_socket();
  if (fd >= 0) return fd;
  return is_listener(0) ? 0 : -1;
}

pid_t start_worker(int listen_fd, const FcgiOptions& o) {
  pid_t master = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A worker never outlives its master: killed with it, it stops at once
  // instead of holding the socket and the server's descriptors.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != master) _exit(0);
  set_handler(SIGTERM, on_worker_stop);
  set_handler(SIGINT, on_worker_stop);
  signal(SIGHUP, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  _exit(fcgi_serve_listener(listen_fd, o));
}

}  // namespace

bool fcgi_stdin_is_listener() { return is_listener(0); }

bool fcgi_parse_options(int argc, char** argv, FcgiOptions* o) {
  int i = 0;
  if (i < argc && strncmp(argv[i], "--", 2) != 0) o->address = argv[i++];
  for (; i < argc; i += 2) {
    long v = 0;
    const char* name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(name, "--workers") == 0 && parse_long(value, 1, 1024, &v)) o->workers = static_cast<int>(v);
    else if (strcmp(name, "--backlog") == 0 && parse_long(value, 1, 65535, &v)) o->backlog = static_cast<int>(v);
    else if (strcmp(name, "--max-requests") == 0 && parse_long(value, 0, 1L << 40, &v)) o->max_requests = v;
    else if (strcmp(name, "--socket-mode") == 0 && value && (v = strtol(value, nullptr, 8)) > 0 && v <= 0777)
      o->socket_mode = static_cast<int>(v);
    else {
      fprintf(stderr,
              "usage: quib --fastcgi [ADDRESS] [--workers N] [--backlog N] [--max-requests N] "
              "[--socket-mode OCTAL]\n");
      return false;
    }
  }
  return true;
}

// The kept connections one worker watches between their requests; a web
// server keeping more to one worker has the extra ones closed.
constexpr int MAX_PARKED = 64;

// Whether an accepted socket kept the read timeout set on the listening one.
bool timeout_kept(int fd, const FcgiOptions& o) {
  timeval t{};
  socklen_t length = sizeof t;
  return getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, &length) == 0 && t.tv_sec == o.read_timeout_seconds &&
         t.tv_usec == 0;
}

int fcgi_serve_listener(int listen_fd, const FcgiOptions& given) {
  FcgiOptions o = given;
  signal(SIGPIPE, SIG_IGN);  // a client that leaves is seen as a failed write
  // Standard input is no request's: a command a script runs reads nothing
  // from it (and never the listening socket it may have been).
  if (listen_fd == 0) listen_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  int null_in = open("/dev/null", O_RDONLY);
  if (null_in > 0) {
    dup2(null_in, 0);
    close(null_in);
  }
  if (listen_fd < 0) return 1;
  if (!fcgi_capture_base_environment()) return EXIT_RESOURCE_LIMIT;
  (void)db_pool_start();  // off when QUIB_DB_POOL_SIZE is 0
  src_file_reader = fcgi_read_script;
  int flags = fcntl(listen_fd, F_GETFL);
  if (flags >= 0) fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK);  // several workers poll one socket
  // The read timeout, set once on the listening socket: accepted TCP
  // sockets keep it on Linux, which the first one shows (else a connection
  // gets its own when a read would wait).
  timeval timeout{o.read_timeout_seconds, 0};
  bool timeout_on_listener = setsockopt(listen_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
  bool first = true;
  long served = 0;
  // Kept connections between requests (a web server that keeps its
  // connections to the back end, nginx's fastcgi_keep_conn): the worker
  // watches them with the listening socket, so an idle one never holds the
  // worker while another connection has a request.
  // One that stays idle past the read timeout is closed, as a connection
  // whose records stall is.
  int parked[MAX_PARKED];
  int64_t parked_at[MAX_PARKED];
  int parked_count = 0;
  const int64_t idle_limit_ns = static_cast<int64_t>(o.read_timeout_seconds) * 1000000000;
  pollfd watched[1 + MAX_PARKED];
  bool retire = false;
  auto serve = [&](int fd) {
    FcgiConnEnd end = fcgi_serve_connection(fd, o, &served, true);
    if (end == FcgiConnEnd::Parked && parked_count < MAX_PARKED) {
      parked_at[parked_count] = clock_monotonic_ns();
      parked[parked_count++] = fd;
      return;
    }
    close(fd);  // done, or more kept connections than the worker watches
    if (end == FcgiConnEnd::Retire) retire = true;
  };
  while (!retire && !fcgi_stop_requested && (o.max_requests == 0 || served < o.max_requests)) {
    db_pool_expire();
    if (parked_count == 0) {
      // Blocking: on Linux an accepted socket takes no status flag of the
      // listening one, whose O_NONBLOCK is only for the workers' polling. A
      // busy worker finds the next connection waiting, so it polls only when
      // none is.
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        pollfd p{listen_fd, POLLIN, 0};
        if (errno == EAGAIN || errno == EWOULDBLOCK) (void)poll(&p, 1, 1000);
        continue;  // none yet, another worker took it, or the peer left
      }
      if (first) {
        o.timeout_inherited = timeout_on_listener && timeout_kept(fd, o);
        first = false;
      }
      serve(fd);
      continue;
    }
    // One wait on the listening socket and every kept connection; each
    // connection with something to read gets one turn (a request, or its
    // close), then a waiting new connection is taken.
    int64_t now = clock_monotonic_ns();
    int kept = 0;
    for (int i = 0; i < parked_count; ++i) {
      if (now - parked_at[i] > idle_limit_ns) {
        close(parked[i]);
        continue;
      }
      parked[kept] = parked[i];
      parked_at[kept++] = parked_at[i];
    }
    parked_count = kept;
    watched[0] = pollfd{listen_fd, POLLIN, 0};
    for (int i = 0; i < parked_count; ++i) watched[1 + i] = pollfd{parked[i], POLLIN, 0};
    int watched_count = 1 + parked_count;
    if (poll(watched, static_cast<nfds_t>(watched_count), 1000) <= 0) continue;
    kept = 0;
    for (int i = 0; i < parked_count; ++i) {
      if (watched[1 + i].revents != 0) continue;
      parked[kept] = parked[i];
      parked_at[kept++] = parked_at[i];
    }
    parked_count = kept;
    for (int i = 1; i < watched_count; ++i) {
      if (watched[i].revents == 0) continue;
      if (retire) close(watched[i].fd);  // the worker leaves: a web server retries a kept one that closed
      else serve(watched[i].fd);
    }
    if (!retire && (watched[0].revents & POLLIN)) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    }
  }
  // A request that reached a kept connection before the stop is still
  // served; the others close, which a web server takes as a kept
  // connection that went away.
  for (int i = 0; i < parked_count; ++i) {
    pollfd p{parked[i], POLLIN, 0};
    if (!retire && poll(&p, 1, 0) > 0) (void)fcgi_serve_connection(parked[i], o, &served, false);
    close(parked[i]);
  }
  db_pool_stop();
  return 0;
}

int fcgi_main(const FcgiOptions& given) {
  FcgiOptions o = given;
  if (o.workers <= 0) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    o.workers = cores > 0 ? static_cast<int>(cores) : 1;
  }
  int listen_fd = open_listener(o);
  if (listen_fd < 0) {
    fprintf(stderr, "quib: cannot listen on %s: %s\n", o.address ? o.address : "(inherited socket)",
            strerror(errno));
    return 1;
  }
  // Signals are blocked except while the master waits, so none is lost
  // between a check of the flags and the wait.
  set_handler(SIGTERM, on_master_stop);
  set_handler(SIGINT, on_master_stop);
  set_handler(SIGHUP, on_master_reload);
  set_handler(SIGCHLD, on_master_child);
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGHUP);
  sigdelset(&waiting, SIGCHLD);

  // The master allocates only here: a reload takes the slots of workers
  // that already left, and nothing it does later can run out of memory.
  std::vector<pid_t> current, retiring;
  try {
    current.reserve(static_cast<size_t>(o.workers));
    retiring.assign(static_cast<size_t>(o.workers) * 2, -1);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "quib: Error: memory allocation failed\n");
    return EXIT_RESOURCE_LIMIT;
  }
  for (int i = 0; i < o.workers; ++i) current.push_back(start_worker(listen_fd, o));
  while (!master_stop) {
    sigsuspend(&waiting);
    if (master_reload) {
      master_reload = 0;
      size_t slot = 0;
      for (pid_t& pid : current) {
        if (pid > 0) kill(pid, SIGTERM);
        while (slot < retiring.size() && retiring[slot] > 0) ++slot;
        // A worker retired while the last set still finishes has no slot:
        // it is still reaped, only no longer stopped with the master.
        if (slot < retiring.size()) retiring[slot] = pid;
        pid = start_worker(listen_fd, o);
      }
    }
    if (master_child) {
      master_child = 0;
      pid_t pid;
      while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        for (pid_t& w : current) {
          if (w != pid) continue;
          w = master_stop ? -1 : start_worker(listen_fd, o);  // a worker that died or retired is replaced
          if (w < 0) sleep(1);  // fork failed: try again at the next signal rather than spin
        }
        for (pid_t& w : retiring)
          if (w == pid) w = -1;
      }
    }
  }
  for (pid_t pid : current)
    if (pid > 0) kill(pid, SIGTERM);
  for (pid_t pid : retiring)
    if (pid > 0) kill(pid, SIGTERM);
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  if (o.address && strchr(o.address, '/')) remove_own_socket(o.address);
  return 0;
}

}  // namespace quib
