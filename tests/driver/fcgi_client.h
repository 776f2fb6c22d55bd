// Test helper: a small FastCGI client for the server tests (a listening
// socket or a free port on loopback, connect, send a whole request, read the
// reply of one request id).
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/fcgi_record.h"

namespace quib {

// A socket listening on a free loopback port (stored in *port); -1 on failure.
inline int fcgi_test_listen(int* port, int backlog = 16) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A free loopback port: bound once by the test, released for the server.
inline int fcgi_test_free_port() {
  int port = 0;
  int fd = fcgi_test_listen(&port);
  if (fd >= 0) close(fd);
  return port;
}

inline int fcgi_test_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a server listens on loopback `port` within five seconds.
inline bool fcgi_test_wait_listening(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = fcgi_test_connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline void fcgi_test_send(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A connection the server closed fails the send (and the test's
    // checks), rather than killing the test with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes or ends request `id`.
struct FcgiReply {
  std::string out, err;
  int ended = -1;  // protocol status of END_REQUEST, -1 when none came
  uint32_t app_status = 0;
  bool closed = false;
};

inline FcgiReply fcgi_test_reply(int fd, uint16_t id, int timeout_ms = 5000) {
  FcgiReply r;
  std::string buffer;
  char chunk[65536];
  for (;;) {
    while (buffer.size() >= 8) {
      FcgiHeader h = fcgi_decode_header(reinterpret_cast<const uint8_t*>(buffer.data()));
      size_t total = 8u + h.content_length + h.padding_length;
      if (buffer.size() < total) break;
      std::string content = buffer.substr(8, h.content_length);
      buffer.erase(0, total);
      if (h.request_id != id) continue;
      if (h.type == FCGI_STDOUT) r.out += content;
      if (h.type == FCGI_STDERR) r.err += content;
      if (h.type == FCGI_END_REQUEST && content.size() >= 8) {
        r.app_status = static_cast<uint32_t>(static_cast<uint8_t>(content[0])) << 24 |
                       static_cast<uint32_t>(static_cast<uint8_t>(content[1])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(content[2])) << 8 |
                       static_cast<uint8_t>(content[3]);
        r.ended = static_cast<uint8_t>(content[4]);
        return r;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return r;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

inline std::string fcgi_test_request(uint16_t id, bool keep, const std::vector<FcgiPair>& params,
                                     const std::string& body) {
  std::string out;
  std::string begin(8, '\0');
  begin[1] = static_cast<char>(FCGI_RESPONDER);
  begin[2] = keep ? static_cast<char>(FCGI_KEEP_CONN) : 0;
  fcgi_append_record(&out, FCGI_BEGIN_REQUEST, id, begin);
  std::string encoded;
  for (const FcgiPair& p : params) fcgi_append_pair(&encoded, p.name, p.value);
  fcgi_append_stream(&out, FCGI_PARAMS, id, encoded);
  if (!encoded.empty()) fcgi_append_record(&out, FCGI_PARAMS, id, {});
  if (!body.empty()) fcgi_append_stream(&out, FCGI_STDIN, id, body);
  fcgi_append_record(&out, FCGI_STDIN, id, {});
  return out;
}

}  // namespace quib
