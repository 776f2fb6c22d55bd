/* The floor of the FastCGI benchmark: a responder that does no work. It
 * reads each request's records (BEGIN_REQUEST, PARAMS and STDIN up to their
 * empty records) and answers with the same bytes every time, a Content-Type
 * header and the body read from PAGE-FILE at start, then END_REQUEST; it
 * keeps the connection when the web server asks (FCGI_KEEP_CONN). WORKERS
 * prefork processes block in accept on one Unix socket. What the benchmark
 * measures for it is what nginx, the kernel and wrk cost at that load, with
 * no back end to speak of.
 *
 *   fastcgi_floor SOCKET-PATH PAGE-FILE WORKERS */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

enum { HEADER = 8, BEGIN_REQUEST = 1, END_REQUEST = 3, PARAMS = 4, STDIN = 5, STDOUT = 6, KEEP_CONN = 1 };

static unsigned char reply[70000]; /* STDOUT record, empty STDOUT, END_REQUEST */
static size_t reply_length;

static void header(unsigned char* at, int type, unsigned id, size_t length, unsigned padding) {
  unsigned char h[HEADER] = {1, (unsigned char)type, (unsigned char)(id >> 8), (unsigned char)id,
                             (unsigned char)(length >> 8), (unsigned char)length, (unsigned char)padding, 0};
  memcpy(at, h, HEADER);
}

/* The reply for request id 1; other ids are patched in place. */
static int make_reply(const char* page_file) {
  static const char content_type[] = "Content-Type: text/html\r\n\r\n";
  FILE* f = fopen(page_file, "rb");
  if (!f) return 0;
  unsigned char* body = reply + HEADER;
  size_t length = sizeof content_type - 1;
  memcpy(body, content_type, length);
  length += fread(body + length, 1, 65535 - length, f);
  int ok = !ferror(f) && fgetc(f) == EOF; /* the whole page fits one record */
  fclose(f);
  if (!ok) return 0;
  unsigned padding = (unsigned)((8 - length % 8) % 8);
  header(reply, STDOUT, 1, length, padding);
  size_t at = HEADER + length;
  memset(reply + at, 0, padding);
  at += padding;
  header(reply + at, STDOUT, 1, 0, 0);
  at += HEADER;
  header(reply + at, END_REQUEST, 1, 8, 0);
  memset(reply + at + HEADER, 0, 8); /* application status 0, REQUEST_COMPLETE */
  reply_length = at + 2 * HEADER;
  return 1;
}

static int write_all(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n <= 0) return 0;
    data += n;
    length -= (size_t)n;
  }
  return 1;
}

/* One connection: requests until it closes or one does not keep it. */
static void serve(int fd) {
  static unsigned char in[HEADER + 65535 + 255];
  size_t have = 0;
  int keep = 0, open_streams = 0;
  for (;;) {
    while (have < HEADER) {
      ssize_t n = read(fd, in + have, sizeof in - have);
      if (n <= 0) return;
      have += (size_t)n;
    }
    unsigned type = in[1], id = (unsigned)in[2] << 8 | in[3];
    size_t total = HEADER + ((size_t)in[4] << 8 | in[5]) + in[6];
    while (have < total) {
      ssize_t n = read(fd, in + have, sizeof in - have);
      if (n <= 0) return;
      have += (size_t)n;
    }
    if (type == BEGIN_REQUEST) {
      keep = (in[HEADER + 2] & KEEP_CONN) != 0;
      open_streams = 2;
    } else if ((type == PARAMS || type == STDIN) && total == HEADER && --open_streams == 0) {
      for (size_t at = 0; at < reply_length;) { /* the id into each record's header */
        reply[at + 2] = (unsigned char)(id >> 8);
        reply[at + 3] = (unsigned char)id;
        at += HEADER + ((size_t)reply[at + 4] << 8 | reply[at + 5]) + reply[at + 6];
      }
      if (!write_all(fd, reply, reply_length) || !keep) return;
    }
    memmove(in, in + total, have - total);
    have -= total;
  }
}

int main(int argc, char** argv) {
  if (argc != 4 || atoi(argv[3]) < 1) {
    fprintf(stderr, "usage: fastcgi_floor SOCKET-PATH PAGE-FILE WORKERS\n");
    return 2;
  }
  if (!make_reply(argv[2])) {
    fprintf(stderr, "fastcgi_floor: cannot read %s (or it is past 64 KiB)\n", argv[2]);
    return 1;
  }
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof address.sun_path) return 1;
  strcpy(address.sun_path, argv[1]);
  unlink(argv[1]);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      chmod(argv[1], 0666) != 0 || listen(listener, 128) != 0) {
    perror("fastcgi_floor: listen");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  for (int i = atoi(argv[3]); i > 0; --i) {
    if (fork() != 0) continue;
    for (;;) {
      int fd = accept(listener, NULL, NULL);
      if (fd < 0) continue;
      serve(fd);
      close(fd);
    }
  }
  while (wait(NULL) > 0) {
  }
  return 0;
}
