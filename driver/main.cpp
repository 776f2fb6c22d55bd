// quib: one CGI request per process. Standard output is fully buffered; the
// page is flushed once at exit.
//
// Outside a CGI request a first argument that starts with "--" is an option
// from OPTIONS (one table: a new option is one row); any other first
// argument is the query text, as it always was. Inside a CGI request
// (GATEWAY_INTERFACE or REQUEST_METHOD set) the arguments are never read.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <unistd.h>

#include "base/layout.h"
#include "base/run.h"
#include "check/check.h"
#include "driver/fcgi.h"
#include "driver/request.h"
#include "driver/select.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// An option's handler gets the arguments after the option; its result is
// the exit status.
struct OptionDef {
  const char* name;
  const char* help;
  int (*run)(int argc, char** argv);
};

int show_help(int, char**);
int show_version(int, char**);
int run_fastcgi(int argc, char** argv);
int run_check(int argc, char** argv) { return quib::chk_main(argc, argv); }

// Sorted by name.
constexpr OptionDef OPTIONS[] = {
    {"--check", "[--json] [--include-dir DIR | --script-dir] PATH...: check scripts without running them",
     run_check},
    {"--fastcgi", "[ADDRESS] [--workers N] [--backlog N] [--max-requests N]: serve FastCGI", run_fastcgi},
    {"--help", "show this help and exit", show_help},
    {"--version", "show the version and exit", show_version},
};

int show_help(int, char**) {
  printf("usage: quib [QUERY-TEXT]\n"
         "       quib OPTION [ARGUMENTS]\n"
         "Runs the script a CGI request names and writes its page on standard output.\n"
         "Outside a web server the query text comes from QUERY_STRING or the first\n"
         "argument, and request lines from standard input.\n\noptions:\n");
  for (const OptionDef& o : OPTIONS) printf("  %-12s %s\n", o.name, o.help);
  return 0;
}

int run_fastcgi(int argc, char** argv) {
  quib::FcgiOptions options;
  return quib::fcgi_parse_options(argc, argv, &options) ? quib::fcgi_main(options) : 2;
}

int show_version(int, char**) {
  printf("quib 2.00\n");
  return 0;
}

int run_option(int argc, char** argv) {
  for (const OptionDef& o : OPTIONS)
    if (strcmp(argv[1], o.name) == 0) return o.run(argc - 2, argv + 2);
  fprintf(stderr, "quib: unknown option %s (see quib --help)\n", argv[1]);
  return 2;
}

}  // namespace

// A client that goes away must not kill the process with SIGPIPE before it
// can log why it stops: the write fails with EPIPE instead. A handler (not
// SIG_IGN) is reset by exec, so `shell` commands still get the default.
static void on_broken_pipe(int) {}

// A standard descriptor that is closed would be taken by the next file
// opened (the debug log, an include), which would then receive the page.
// Standard input and error are held by /dev/null; a closed standard output
// means the page cannot be written at all. False then.
// `in_open`: what the caller's fstat of standard input found.
static bool standard_streams_open(bool in_open) {
  bool open_now[3] = {in_open, false, false};
  struct stat info;
  for (int fd = 1; fd <= 2; ++fd) open_now[fd] = fstat(fd, &info) == 0 || errno != EBADF;
  // Lowest first: open gives the lowest free descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (open_now[fd]) continue;
    int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) close(held);
  }
  return open_now[STDOUT_FILENO];
}

int main(int argc, char** argv) {
  // Each line on standard error leaves in one write: a server that logs
  // every read of a program's standard error (Apache's mod_cgi) would
  // otherwise log an error line in pieces, one entry per character.
  QUIB_LARGE_BUFFER static char err_buffer[8192];
  setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
  // Value-initialised: no flags and an empty mask (the C library's empty
  // signal set is all zero bits).
  struct sigaction pipe_action {};
  pipe_action.sa_handler = on_broken_pipe;
  sigaction(SIGPIPE, &pipe_action, nullptr);

  // The arguments first: a server rarely passes any, and then the
  // environment need not be searched here.
  if (argc > 1 && argv[1] && strncmp(argv[1], "--", 2) == 0 && !quib::req_in_cgi()) return run_option(argc, argv);
  // A web server that spawns its FastCGI application hands it the listening
  // socket as standard input; only a socket can be one.
  struct stat in_info {};
  bool in_known = fstat(STDIN_FILENO, &in_info) == 0;
  bool in_open = in_known || errno != EBADF;
  if (in_known && S_ISSOCK(in_info.st_mode) && quib::fcgi_stdin_is_listener())
    return quib::fcgi_main(quib::FcgiOptions{});
  if (!standard_streams_open(in_open)) {
    fprintf(stderr, "quib: the page could not be written: standard output is closed\n");
    return quib::EXIT_OUTPUT_FAILED;
  }
  QUIB_LARGE_BUFFER alignas(4096) static char out_buffer[1 << 16];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // One request, then the exit: its tables need not be freed one by one.
  // The sanitizer builds free them, so that their leak check sees the
  // frees a FastCGI worker makes.
  quib::req_exit_follows = !SANITIZED;
  try {
    return quib::req_main(argc, argv, stdin, stdout);
  } catch (const std::bad_alloc&) {
    // The engine allocates through its own seam and handles failure itself;
    // this is the one place where exhaustion inside the standard library
    // ends up.
    quib::run_say_out_of_memory();
    fflush(stdout);
    return quib::EXIT_RESOURCE_LIMIT;
  }
}
