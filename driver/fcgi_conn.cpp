// One FastCGI connection: reads records with a read timeout, answers the
// management records, gathers a request's PARAMS and STDIN (spooled to an
// unlinked temporary file, never held whole in memory), runs it and ends it
// with END_REQUEST. Malformed input (a wrong version, a length past the
// limits, pairs that run past their stream, a second request on the same
// connection while one is open) closes the connection or gets the refusal
// record the protocol defines; nothing is read past a buffer.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/layout.h"
#include "base/run.h"
#include "driver/fcgi_internal.h"

namespace quib {

bool fcgi_write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool fcgi_write_vectors(int fd, iovec* pieces, int count) {
  for (;;) {
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return true;
    ssize_t n = writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto done = static_cast<size_t>(n);
    while (done > 0) {
      size_t taken = done < pieces->iov_len ? done : pieces->iov_len;
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
      pieces->iov_len -= taken;
      done -= taken;
      if (pieces->iov_len == 0) {
        ++pieces;
        --count;
      }
    }
  }
}

namespace {

enum class ReadStatus { Ok, Closed, Failed };

// The connection's reading side. The read timeout is the socket's own
// (SO_RCVTIMEO), so a record costs no poll; where accepted sockets do not
// keep the listening socket's (Unix sockets), it is set on a connection
// only once a read finds nothing waiting, since a web server that sends a
// request whole leaves nothing to wait for. A read takes whatever has
// arrived, up to a record's worth: a web server sends a request's records
// in one go, so they are read at once. What a read took past the request's
// last record (the empty STDIN record) is looked at before the run: an
// ABORT_REQUEST of the request there is taken as one the run's watch saw
// (fcgi_run_request), anything else waits for the next turn of the loop.
constexpr size_t READ_BUFFER = FCGI_HEADER_LEN + FCGI_MAX_CONTENT + 255;  // the largest record
QUIB_LARGE_BUFFER uint8_t read_buffer[READ_BUFFER];  // one connection at a time in a worker

struct Reader {
  int fd;
  uint8_t* bytes;  // READ_BUFFER of them
  size_t start;    // the unread ones are bytes[start, end)
  size_t end;
  int timeout_seconds;
  bool timeout_set;  // the socket has the read timeout: reads may block
};

// One read into the free part of the buffer: at once when bytes are
// waiting, else (the timeout set first) blocking until they come.
ssize_t read_some(Reader* r) {
  if (!r->timeout_set) {
    ssize_t n = recv(r->fd, r->bytes + r->end, READ_BUFFER - r->end, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    timeval timeout{r->timeout_seconds, 0};
    if (setsockopt(r->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return -1;
    r->timeout_set = true;
  }
  return read(r->fd, r->bytes + r->end, READ_BUFFER - r->end);
}

// Makes `want` (at most READ_BUFFER) unread bytes ready. Closed: the peer
// closed before the first byte of a record; Failed: it closed later, the
// read timed out, or it failed.
ReadStatus fill(Reader* r, size_t want, bool at_record_start) {
  if (r->end - r->start >= want) return ReadStatus::Ok;
  if (r->start + want > READ_BUFFER) {
    memmove(r->bytes, r->bytes + r->start, r->end - r->start);
    r->end -= r->start;
    r->start = 0;
  }
  while (r->end - r->start < want) {
    ssize_t n = read_some(r);
    if (n < 0 && errno == EINTR) {
      if (fcgi_stop_requested && at_record_start && r->end == r->start) return ReadStatus::Closed;
      continue;
    }
    if (n == 0 && at_record_start && r->end == r->start) return ReadStatus::Closed;
    if (n <= 0) return ReadStatus::Failed;  // closed mid-record, stalled (EAGAIN) or failed
    r->end += static_cast<size_t>(n);
  }
  return ReadStatus::Ok;
}

struct Record {
  FcgiHeader header;
  std::string_view content;  // in the reader's buffer, until the next record is read
};

ReadStatus read_record(Reader* reader, Record* record) {
  ReadStatus s = fill(reader, FCGI_HEADER_LEN, true);
  if (s != ReadStatus::Ok) return s;
  record->header = fcgi_decode_header(reader->bytes + reader->start);
  if (record->header.version != FCGI_VERSION_1) return ReadStatus::Failed;
  size_t total = FCGI_HEADER_LEN + record->header.content_length + record->header.padding_length;
  if (fill(reader, total, false) != ReadStatus::Ok) return ReadStatus::Failed;
  record->content = std::string_view(reinterpret_cast<const char*>(reader->bytes + reader->start + FCGI_HEADER_LEN),
                                     record->header.content_length);
  reader->start += total;
  return ReadStatus::Ok;
}

// What the reader holds past a request's last record, taking a whole
// ABORT_REQUEST of request `id`.
RecordsAhead look_ahead(Reader* r, uint16_t id) {
  size_t held = r->end - r->start;
  if (held == 0) return RecordsAhead::None;
  if (held >= FCGI_HEADER_LEN) {
    FcgiHeader h = fcgi_decode_header(r->bytes + r->start);
    size_t total = FCGI_HEADER_LEN + h.content_length + h.padding_length;
    if (h.version == FCGI_VERSION_1 && h.type == FCGI_ABORT_REQUEST && h.request_id == id && held >= total) {
      r->start += total;
      return RecordsAhead::Abort;
    }
  }
  return RecordsAhead::Other;
}

// GET_VALUES: answers the three variables the protocol defines; one request
// at a time per connection, so no multiplexing.
std::string values_result(std::string_view asked) {
  std::vector<FcgiPair> names;
  std::string body;
  if (!fcgi_decode_pairs(asked, &names)) return body;
  for (const FcgiPair& p : names) {
    if (p.name == "FCGI_MAX_CONNS" || p.name == "FCGI_MAX_REQS") fcgi_append_pair(&body, p.name, "1");
    else if (p.name == "FCGI_MPXS_CONNS") fcgi_append_pair(&body, p.name, "0");
  }
  return body;
}

bool end_request(int fd, uint16_t id, uint32_t status, uint8_t protocol_status) {
  uint8_t record[FCGI_END_RECORD_LEN];
  fcgi_encode_end_request(record, id, status, protocol_status);
  iovec v{record, sizeof record};
  return fcgi_write_vectors(fd, &v, 1);
}

// One request's state while its streams arrive.
struct Pending {
  bool active = false;
  uint16_t id = 0;
  bool keep_connection = false;
  bool params_done = false;
  std::string params;
  std::string small_body;  // the body while it fits BODY_IN_MEMORY
  FILE* body = nullptr;    // the spool file once it did not
  uint64_t body_bytes = 0;
  bool aborted = false;
};

// A body up to this size stays in memory; a larger one goes to an unlinked
// temporary file, so no request holds a large body in memory.
constexpr size_t BODY_IN_MEMORY = 64 * 1024;

void drop(Pending* p) {
  if (p->body) fclose(p->body);
  *p = Pending{};
}

// Adds STDIN content to the request's body; false when the spool file
// cannot be made or written.
bool add_body(Pending* p, std::string_view content) {
  if (!p->body && p->small_body.size() + content.size() <= BODY_IN_MEMORY) {
    p->small_body += content;
    return true;
  }
  if (!p->body) {
    if (!(p->body = tmpfile())) return false;
    if (fwrite(p->small_body.data(), 1, p->small_body.size(), p->body) != p->small_body.size()) return false;
    p->small_body.clear();
  }
  return fwrite(content.data(), 1, content.size(), p->body) == content.size();
}

// The body as a stream to read from the start: the spool file, or a stream
// over the bytes in memory (which must stay while it is read). Null when
// memory runs out.
FILE* body_stream(Pending* p) {
  if (p->body) {
    rewind(p->body);
    return p->body;
  }
  return fmemopen(p->small_body.data(), p->small_body.size(), "r");
}

// A request's parameters: views into its Pending::params, in a vector that
// keeps its room for the next request.
std::vector<FcgiPairView> params;

// The connection's loop; fcgi_serve_connection below catches memory that
// runs out in it. `p` is the request being gathered, `r` the record read.

FcgiConnEnd serve(int fd, const FcgiOptions& options, long* served, bool may_park, Pending& p, Record& r) {
  Reader reader{fd, read_buffer, 0, 0, options.read_timeout_seconds, options.timeout_inherited};
  for (;;) {
    ReadStatus s = read_record(&reader, &r);
    if (s != ReadStatus::Ok) {
      drop(&p);
      return FcgiConnEnd::Closed;  // closed or malformed: the connection ends, the worker goes on
    }
    const FcgiHeader& h = r.header;
    if (h.request_id == 0) {  // management records
      std::string out;
      if (h.type == FCGI_GET_VALUES) {
        fcgi_append_record(&out, FCGI_GET_VALUES_RESULT, 0, values_result(r.content));
      } else {
        std::string body(8, '\0');
        body[0] = static_cast<char>(h.type);
        fcgi_append_record(&out, FCGI_UNKNOWN_TYPE, 0, body);
      }
      if (!fcgi_write_all(fd, out)) {
        drop(&p);
        return FcgiConnEnd::Closed;
      }
      continue;
    }
    if (h.type == FCGI_BEGIN_REQUEST) {
      uint16_t role = 0;
      uint8_t flags = 0;
      if (!fcgi_decode_begin(r.content, &role, &flags)) break;
      if (p.active) {  // one request at a time on a connection
        if (!end_request(fd, h.request_id, 0, FCGI_CANT_MPX_CONN)) break;
        continue;
      }
      if (role != FCGI_RESPONDER) {
        if (!end_request(fd, h.request_id, 0, FCGI_UNKNOWN_ROLE)) break;
        if (!(flags & FCGI_KEEP_CONN)) break;
        continue;
      }
      p.active = true;
      p.id = h.request_id;
      p.keep_connection = (flags & FCGI_KEEP_CONN) != 0;
      continue;
    }
    if (!p.active || h.request_id != p.id) continue;  // records of no open request are ignored
    if (h.type == FCGI_ABORT_REQUEST) {
      bool keep = p.keep_connection;
      uint16_t id = p.id;
      drop(&p);
      if (!end_request(fd, id, 0, FCGI_REQUEST_COMPLETE) || !keep) return FcgiConnEnd::Closed;
      continue;
    }
    if (h.type == FCGI_PARAMS) {
      if (r.content.empty()) {
        p.params_done = true;
      } else if (p.params.size() + r.content.size() > options.max_params) {
        break;  // hostile: more parameters than any server sends
      } else {
        p.params += r.content;
      }
      continue;
    }
    if (h.type != FCGI_STDIN) continue;  // DATA and others: not for a responder
    if (!r.content.empty()) {
      p.body_bytes += r.content.size();
      if (p.body_bytes > options.max_body) break;
      if (!add_body(&p, r.content)) break;
      continue;
    }
    // The empty STDIN record: the request is complete.
    params.clear();
    if (!p.params_done || !fcgi_decode_pair_views(p.params, &params)) break;
    FILE* body = body_stream(&p);
    if (!body) break;
    RequestEnd end;
    int status = fcgi_run_request(fd, p.id, params, body, look_ahead(&reader, p.id), &end);
    if (body != p.body) fclose(body);
    ++*served;
    bool keep = p.keep_connection;
    drop(&p);
    if (end.closed) return FcgiConnEnd::Closed;
    // An aborted run stopped on its own terms: the worker is as good as before.
    if (end.aborted) {
      if (!keep || fcgi_stop_requested) return FcgiConnEnd::Closed;
      continue;
    }
    // A run that ended on a resource limit or a failure of its own may have
    // left this process in a state not worth keeping: a fresh worker takes over.
    if (status != 0 && status != 101) return FcgiConnEnd::Retire;
    if (!keep || fcgi_stop_requested) return FcgiConnEnd::Closed;
    // Nothing more has arrived: the worker waits on this connection along
    // with its others (and the listening socket) rather than on it alone.
    if (may_park && reader.start == reader.end) return FcgiConnEnd::Parked;
  }
  drop(&p);
  return FcgiConnEnd::Closed;
}

// The end of a request whose memory ran out before its run (its records
// could not be kept): what a run says then, on STDERR, and END_REQUEST
// with the status of a run whose memory ran out. Allocates nothing.
void refuse_for_memory(int fd, uint16_t id) {
  static const char LINE[] = "quib: Error: memory allocation failed\n";
  constexpr size_t length = sizeof LINE - 1;
  constexpr auto padding = static_cast<uint8_t>((8 - length % 8) % 8);
  uint8_t head[FCGI_HEADER_LEN], closing[FCGI_HEADER_LEN + FCGI_END_RECORD_LEN];
  const uint8_t zeros[8] = {};
  fcgi_encode_header(head, FCGI_STDERR, id, length, padding);
  fcgi_encode_header(closing, FCGI_STDERR, id, 0, 0);
  fcgi_encode_end_request(closing + FCGI_HEADER_LEN, id, EXIT_RESOURCE_LIMIT, FCGI_REQUEST_COMPLETE);
  iovec v[4] = {{head, sizeof head},
                {const_cast<char*>(LINE), length},
                {const_cast<uint8_t*>(zeros), padding},
                {closing, sizeof closing}};
  (void)fcgi_write_vectors(fd, v, 4);
}

}  // namespace

FcgiConnEnd fcgi_serve_connection(int fd, const FcgiOptions& options, long* served, bool may_park) {
  Pending p;
  Record r{};
  try {
    return serve(fd, options, served, may_park, p, r);
  } catch (const std::bad_alloc&) {
    // Memory ran out while records were read or a request's parameters
    // decoded (a run catches its own). The request in the making is
    // refused; the rest of it is not read, so the connection ends. What
    // was held is freed with `p` and `r`: the worker goes on.
    if (p.active) refuse_for_memory(fd, p.id);
    drop(&p);
    return FcgiConnEnd::Closed;
  }
}

}  // namespace quib
