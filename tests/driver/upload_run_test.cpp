// Uploads through the real program: a multipart body piped into build/quib
// as a web server would send it. A 50 MB file kept by the script arrives
// whole in the operator's directory; every temporary file is gone when the
// process ends; a body cut short and a body over the limit keep the fields
// read before and say so in the debug log and on standard error.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quib {
namespace {

const std::string B = "qbBoundary42";

std::string read_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  return text;
}

int entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

class UploadRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quib-upload-run-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    mkdir((root_ + "/tmp").c_str(), 0700);
    mkdir((root_ + "/kept").c_str(), 0700);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Runs quib in root_ with `script` as main.qib (or as the file `script_path`
  // names, relative to root_); `feed` writes the body to the pipe; `length` is
  // the announced CONTENT_LENGTH; `extra_env` entries replace the defaults of
  // the same name or are added. Returns the page.
  std::string run(const std::string& script, long long length, const std::function<void(FILE*)>& feed,
                  const std::vector<std::string>& extra_env = {}, const std::string& script_path = "main.qib") {
    FILE* s = fopen((root_ + "/" + script_path).c_str(), "w");
    fputs(script.c_str(), s);
    fclose(s);
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      int err = open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      close(to_child[1]);
      close(from_child[0]);
      if (chdir(root_.c_str()) != 0) _exit(99);
      std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QUERY_STRING=main.qib", "quibdebug=1",
                                      "REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + B,
                                      "CONTENT_LENGTH=" + std::to_string(length), "QUIB_UPLOAD_TMP=" + root_ + "/tmp",
                                      "QUIB_UPLOAD_DIR=" + root_ + "/kept"};
      for (const std::string& extra : extra_env) {
        std::string key = extra.substr(0, extra.find('=') + 1);
        bool replaced = false;
        for (std::string& e : env)
          if (e.compare(0, key.size(), key) == 0) replaced = true, e = extra;
        if (!replaced) env.push_back(extra);
      }
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string binary = std::string(QUIB_BINARY_DIR) + "/quib";
      char* argv[] = {binary.data(), nullptr};
      execve(binary.c_str(), argv, envp.data());
      _exit(98);
    }
    close(to_child[0]);
    close(from_child[1]);
    FILE* body = fdopen(to_child[1], "w");
    feed(body);
    fclose(body);  // the writer may meet a closed pipe when the reader stops early
    std::string page;
    char buf[4096];
    for (ssize_t n; (n = read(from_child[0], buf, sizeof buf)) > 0;) page.append(buf, static_cast<size_t>(n));
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return page;
  }

  std::string root_;
};

TEST_F(UploadRunTest, FiftyMegabytesKeptAndTemporaryFilesRemoved) {
  signal(SIGPIPE, SIG_IGN);
  const size_t size = 50u * 1024 * 1024;
  std::string head = "--" + B + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" + B +
                     "\r\nContent-Disposition: form-data; name=\"big\"; filename=\"big.bin\"\r\n\r\n";
  std::string middle = "\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"left\"; filename=\"l.txt\"\r\n\r\n" +
                       "left behind\r\n";
  std::string tail = "--" + B + "--\r\n";
  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 7919) >> 3);
  long long length = static_cast<long long>(head.size() + size + middle.size() + tail.size());
  std::string page = run(
      "{input note, big_size, big_tmp, left_tmp}[{note}] [{big_size}] {keep_upload big_tmp, \"big.bin\"}[{error}] "
      "{shell \"ls tmp | wc -l\"}",
      length, [&](FILE* body) {
        fwrite(head.data(), 1, head.size(), body);
        for (size_t done = 0; done < size; done += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), body);
        fwrite(middle.data(), 1, middle.size(), body);
        fwrite(tail.data(), 1, tail.size(), body);
      });
  EXPECT_EQ(page, "[hello] [52428800] [False] 1\n") << "one temporary file left while the script runs";
  EXPECT_EQ(entries(root_ + "/tmp"), 0) << "the file not kept is removed at the end";
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/kept/big.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), size);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a kept file gets the mode of a file the process makes";
  std::string kept = read_file(root_ + "/kept/big.bin");
  EXPECT_EQ(kept.substr(0, chunk.size()), chunk);
  EXPECT_EQ(kept.substr(size - chunk.size()), chunk);
}

TEST_F(UploadRunTest, CutShortAndOverTheLimit) {
  std::string body = "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfirst\r\n--" + B +
                     "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\npartial data";
  std::string page = run("{input a}[{a}] [{exists(\"f\")}]", static_cast<long long>(body.size()) + 1000,
                         [&](FILE* in) { fwrite(body.data(), 1, body.size(), in); });
  EXPECT_EQ(page, "[first] [False]");
  EXPECT_EQ(entries(root_ + "/tmp"), 0);
  std::string note = "upload: the request body was cut short in the part named \"f\": it is dropped";
  EXPECT_NE(read_file(root_ + "/qib.out").find("Error: " + note + "\n"), std::string::npos) << read_file(root_ + "/qib.out");
  EXPECT_NE(read_file(root_ + "/stderr").find("quib: " + note + "\n"), std::string::npos);

  std::string full = body + "\r\n--" + B + "--\r\n";
  std::string limit = std::to_string(full.find("\r\n--" + B, 10) + B.size() + 10);  // inside the second part
  page = run("{input a}[{a}] [{exists(\"f\")}]", static_cast<long long>(full.size()),
             [&](FILE* in) { fwrite(full.data(), 1, full.size(), in); }, {"QUIB_UPLOAD_MAX_BODY=" + limit});
  EXPECT_EQ(page, "[first] [False]");
  EXPECT_NE(read_file(root_ + "/qib.out").find("over the limit of " + limit + " bytes (QUIB_UPLOAD_MAX_BODY)"),
            std::string::npos);
  EXPECT_EQ(entries(root_ + "/tmp"), 0);
}

// Handler mode changes the working directory to the script's after the body
// was read: relative upload directories still mean the ones the program
// started in, for keep_upload and for the removal at the end.
TEST_F(UploadRunTest, RelativeDirectoriesSurviveHandlerMode) {
  mkdir((root_ + "/site").c_str(), 0700);
  std::string body = "--" + B + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n\r\nkeep me\r\n--" +
                     B + "\r\nContent-Disposition: form-data; name=\"other\"; filename=\"b.txt\"\r\n\r\ndrop me\r\n--" + B +
                     "--\r\n";
  std::string page = run("{input doc_tmp}{keep_upload doc_tmp, \"kept.txt\"}[{error}]",
                         static_cast<long long>(body.size()), [&](FILE* in) { fwrite(body.data(), 1, body.size(), in); },
                         {"QUIB_UPLOAD_TMP=tmp", "QUIB_UPLOAD_DIR=kept", "GATEWAY_INTERFACE=CGI/1.1",
                          "SCRIPT_FILENAME=" + root_ + "/site/page.qib", "DOCUMENT_ROOT=" + root_, "QUERY_STRING="},
                         "site/page.qib");
  EXPECT_EQ(page, "[False]") << read_file(root_ + "/site/qib.out");
  EXPECT_EQ(read_file(root_ + "/kept/kept.txt"), "keep me");
  EXPECT_EQ(entries(root_ + "/tmp"), 0) << "the file not kept is removed from the directory it was made in";
}

}  // namespace
}  // namespace quib
