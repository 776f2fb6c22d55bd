// quib: one CGI request per process. Standard output is fully buffered; the
// page is flushed once at exit.
#include <cstdio>
#include <new>

#include "driver/request.h"
#include "base/run.h"

int main(int argc, char** argv) {
  static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  try {
    return quib::req_main(argc, argv, stdin, stdout);
  } catch (const std::bad_alloc&) {
    // The engine allocates with malloc and handles failure itself; this is
    // the one place where exhaustion inside the standard library ends up.
    quib::run_log("Error: memory allocation\n");
    fflush(stdout);
    return 0;
  }
}
