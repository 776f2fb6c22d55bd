// Shared between the FastCGI server files only: one connection's loop, the
// run of one request, and the worker's stop flag.
#pragma once
#include <sys/uio.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/fcgi.h"
#include "driver/fcgi_record.h"

namespace quib {

// Writes all of `data` to the connection, retrying short writes; false when
// the peer has gone (the write failed).
[[nodiscard]] bool fcgi_write_all(int fd, const std::string& data);
// The same for `count` pieces in one writev where the socket takes them
// (the pieces are advanced past what was written). Allocates nothing.
[[nodiscard]] bool fcgi_write_vectors(int fd, struct iovec* pieces, int count);

// Set by SIGTERM/SIGINT in a worker: finish the request in flight, then stop.
extern volatile sig_atomic_t fcgi_stop_requested;

// How a connection's turn ended.
enum class FcgiConnEnd {
  Closed,  // the connection is done: close it, the worker goes on
  Parked,  // a kept connection between requests with nothing waiting on it:
           // the worker watches it with its other connections
  Retire,  // close it; a request ended in a state the worker should not
           // carry on, so the worker exits after it
};

// Serves requests on one accepted connection until the web server closes it,
// a request without FCGI_KEEP_CONN ends, a record is malformed, the stream
// stalls past the read timeout, or a stop is requested. With `may_park`, a
// kept connection whose request is done and which has nothing more waiting
// is handed back (Parked) instead of waited on, so one worker can keep
// several of a web server's idle connections without stalling on one. Adds
// the requests served to *served.
FcgiConnEnd fcgi_serve_connection(int fd, const FcgiOptions& options, long* served, bool may_park = false);

// How the connection stood when a request's run ended.
struct RequestEnd {
  bool closed = false;   // the web server closed the connection, or a write to it failed
  bool aborted = false;  // the web server sent ABORT_REQUEST for the request (read here)
};

// What the connection read past a request's last record before its run:
// nothing (the watch looks at the socket for an ABORT_REQUEST), the
// request's ABORT_REQUEST (taken: the run stops at its first check), or
// other bytes (left for the connection's loop; the watch then looks only for
// a closed connection, since the socket no longer starts at a record).
enum class RecordsAhead { None, Abort, Other };

// Runs one request as a CGI run: the environment becomes the worker's base
// environment plus `params`, standard input the spooled body, standard
// output and standard error go to the connection as STDOUT and STDERR
// records. While it runs, the connection is watched: an ABORT_REQUEST for
// it or a closed connection stops the run (and nothing more of its page is
// sent). Restores the working directory afterwards, and ends the request
// with END_REQUEST (after the streams' last records unless it was aborted;
// nothing when the connection is gone). Returns the run's exit status and
// says in *end how the connection stood. Memory that runs out, in the run
// or around it, ends the request with EXIT_RESOURCE_LIMIT: no exception
// leaves.
int fcgi_run_request(int fd, uint16_t request_id, const std::vector<FcgiPairView>& params, FILE* body,
                     RecordsAhead ahead, RequestEnd* end);

// A worker's reader of script files (src_file_reader): a stream over the
// bytes of `name`, kept from an earlier request while the file is unchanged
// (driver/fcgi_scripts.cpp); null when it does not open or is not a regular
// file.
FILE* fcgi_read_script(const char* name);

// The environment the worker started with, taken once before the first
// request, so every request starts from the same base; false when memory
// ran out.
[[nodiscard]] bool fcgi_capture_base_environment();

}  // namespace quib
