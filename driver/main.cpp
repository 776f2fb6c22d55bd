// quib: one CGI request per process. Standard output is fully buffered; the
// page is flushed once at exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/fcgi.h"
#include "driver/request.h"
#include "base/run.h"

int main(int argc, char** argv) {
  bool in_cgi_request = getenv("GATEWAY_INTERFACE") != nullptr || getenv("REQUEST_METHOD") != nullptr;
  if (!in_cgi_request && argc > 1 && strcmp(argv[1], "--fastcgi") == 0) {
    quib::FcgiOptions options;
    return quib::fcgi_parse_options(argc, argv, &options) ? quib::fcgi_main(options) : 2;
  }
  // A web server that spawns its FastCGI application hands it the listening
  // socket as standard input.
  if (quib::fcgi_stdin_is_listener()) return quib::fcgi_main(quib::FcgiOptions{});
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
