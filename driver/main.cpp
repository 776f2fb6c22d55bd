// quib: one CGI request per process. Standard output is fully buffered; the
// page is flushed once at exit.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "driver/request.h"
#include "base/run.h"

// A client that goes away must not kill the process with SIGPIPE before it
// can log why it stops: the write fails with EPIPE instead. A handler (not
// SIG_IGN) is reset by exec, so `shell` commands still get the default.
static void on_broken_pipe(int) {}

// A standard descriptor that is closed would be taken by the next file
// opened (the debug log, an include), which would then receive the page.
// Standard input and error are held by /dev/null; a closed standard output
// means the page cannot be written at all. False then.
static bool standard_streams_open() {
  bool out_open = fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) close(held);
  }
  return out_open;
}

int main(int argc, char** argv) {
  if (!standard_streams_open()) {
    fprintf(stderr, "quib: the page could not be written: standard output is closed\n");
    return quib::EXIT_OUTPUT_FAILED;
  }
  struct sigaction pipe_action {};
  pipe_action.sa_handler = on_broken_pipe;
  sigemptyset(&pipe_action.sa_mask);
  sigaction(SIGPIPE, &pipe_action, nullptr);

  static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  try {
    return quib::req_main(argc, argv, stdin, stdout);
  } catch (const std::bad_alloc&) {
    // The engine allocates through its own seam and handles failure itself;
    // this is the one place where exhaustion inside the standard library
    // ends up.
    quib::run_log("Error: memory allocation\n");
    fprintf(stderr, "quib: memory allocation failed\n");
    fflush(stdout);
    return quib::EXIT_RESOURCE_LIMIT;
  }
}
