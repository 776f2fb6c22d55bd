// A stand-in for the quib binary that runs each request through quib's
// FastCGI server instead, so that the black-box script cases can be run
// through FastCGI by the same runner and compared with the same expected
// pages, logs and statuses.
//
// It starts `quib --fastcgi SOCKET --workers 1` in the current directory
// with only the variables a server process would have of its own (PATH, the
// clock and sanitizer settings), sends its own environment as the request's
// parameters and its standard input as the request body, copies the STDOUT
// and STDERR streams to its standard output and error, stops the server and
// exits with the request's status. Arguments have no FastCGI form: with any,
// it refuses (status 2).
//
// Only the standard library and POSIX; the quib path is compiled in.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef QUIB_PATH
#error "QUIB_PATH must name the quib binary"
#endif

extern char** environ;

namespace {

void append_record(std::string* out, unsigned type, const std::string& content) {
  size_t padding = (8 - content.size() % 8) % 8;
  const char header[8] = {1, static_cast<char>(type), 0, 1, static_cast<char>(content.size() >> 8),
                          static_cast<char>(content.size() & 0xff), static_cast<char>(padding), 0};
  out->append(header, 8);
  out->append(content);
  out->append(padding, '\0');
}

void append_stream(std::string* out, unsigned type, const std::string& data) {
  for (size_t at = 0; at < data.size(); at += 65528) append_record(out, type, data.substr(at, 65528));
  append_record(out, type, "");
}

void append_length(std::string* out, size_t n) {
  if (n < 128) {
    out->push_back(static_cast<char>(n));
    return;
  }
  out->push_back(static_cast<char>(0x80 | (n >> 24)));
  out->push_back(static_cast<char>(n >> 16));
  out->push_back(static_cast<char>(n >> 8));
  out->push_back(static_cast<char>(n));
}

bool kept_for_the_server(const std::string& name) {
  return name == "PATH" || name == "LD_PRELOAD" || name.rfind("FAKETIME", 0) == 0 ||
         name.rfind("ASAN_", 0) == 0 || name.rfind("UBSAN_", 0) == 0 || name.rfind("LSAN_", 0) == 0;
}

bool write_all(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    fprintf(stderr, "fcgi_shim: arguments have no FastCGI form\n");
    return 2;
  }
  char dir_template[] = "/tmp/quib-fcgi-shim-XXXXXX";
  if (!mkdtemp(dir_template)) return 2;
  std::string socket_path = std::string(dir_template) + "/socket";

  std::vector<std::string> server_env;
  std::string params;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (kept_for_the_server(name)) server_env.push_back(entry);
    append_length(&params, name.size());
    append_length(&params, entry.size() - eq - 1);
    params += entry;
    params.erase(params.size() - entry.size() + eq, 1);  // name and value without the '='
  }
  std::string body;
  char chunk[65536];
  for (ssize_t n; (n = read(0, chunk, sizeof chunk)) > 0;) body.append(chunk, static_cast<size_t>(n));

  pid_t server = fork();
  if (server == 0) {
    std::vector<char*> envp;
    for (std::string& e : server_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QUIB_PATH), const_cast<char*>("--fastcgi"), socket_path.data(),
                    const_cast<char*>("--workers"), const_cast<char*>("1"), nullptr};
    execve(QUIB_PATH, argv, envp.data());
    _exit(127);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  bool connected = false;
  for (int i = 0; i < 1000 && !connected; ++i) {
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected) usleep(5000);
  }
  int status = 2;
  if (connected) {
    std::string out;
    const std::string begin("\0\1\0\0\0\0\0\0", 8);  // responder, no keep-alive
    append_record(&out, 1, begin);
    append_stream(&out, 4, params);
    append_stream(&out, 5, body);
    if (write_all(fd, out)) {
      std::string in;
      bool ended = false;
      while (!ended) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        in.append(chunk, static_cast<size_t>(n));
        while (in.size() >= 8) {
          auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
          size_t length = byte(4) << 8 | byte(5), total = 8 + length + byte(6);
          if (in.size() < total) break;
          std::string content = in.substr(8, length);
          unsigned type = byte(1);
          in.erase(0, total);
          if (type == 6) fwrite(content.data(), 1, content.size(), stdout);
          if (type == 7) fwrite(content.data(), 1, content.size(), stderr);
          if (type == 3 && content.size() >= 8) {
            status = static_cast<unsigned char>(content[3]);
            ended = true;
          }
        }
      }
    }
  } else {
    fprintf(stderr, "fcgi_shim: the server did not start\n");
  }
  close(fd);
  kill(server, SIGTERM);
  int wstatus = 0;
  waitpid(server, &wstatus, 0);
  unlink(socket_path.c_str());
  rmdir(dir_template);
  fflush(stdout);
  return status;
}
