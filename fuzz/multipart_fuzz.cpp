// Fuzz target: multipart/form-data bodies. The boundary is "zz", or the
// input's first line when the input starts with '!'; the rest is the body,
// announced as its size (or 17 bytes more when the first byte is odd, a body
// cut short). Limits are small so that each is met. Every file the reader
// stored must exist in the temporary directory, no more files than the limit
// allows, and the removal must leave that directory empty. (The notes may
// hold any byte a client sent: the log and standard error escape them.)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/multipart.h"
#include "fuzz_common.h"
#include "text/symbols.h"

using namespace quib;

namespace {

// The temporary directory of this process, removed (empty) at its exit.
struct TmpDir {
  std::string path;
  TmpDir() {
    char pattern[] = "/tmp/quib-mp-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    path = pattern;
  }
  ~TmpDir() { rmdir(path.c_str()); }
};

const std::string& tmp_dir() {
  static const TmpDir dir;
  return dir.path;
}

bool dir_is_empty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") empty = false;
  closedir(d);
  return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string boundary = "zz";
  std::string body = input;
  if (!input.empty() && input[0] == '!') {
    size_t eol = input.find('\n');
    if (eol == std::string::npos || eol > 80) return 0;
    boundary = input.substr(1, eol - 1);
    body = input.substr(eol + 1);
  }
  long long announced = static_cast<long long>(body.size()) + (size > 0 && (data[0] & 1) ? 17 : 0);

  MultipartLimits limits;
  limits.max_body = 4096;
  limits.max_files = 3;
  limits.max_part_header = 256;
  limits.tmp_dir = tmp_dir();
  FILE* in = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "rb");
  if (body.empty()) in = fopen("/dev/null", "rb");
  if (!in) return 0;
  SymbolTable* table = sym_create(VARIABLE_PAYLOAD);
  UploadSet uploads;
  std::vector<std::string> notes;
  if (table) mp_read_body(table, in, announced, boundary, limits, &uploads, &notes);
  fclose(in);

  if (static_cast<long long>(uploads.files.size()) > limits.max_files) abort();
  for (const UploadedFile& f : uploads.files) {
    struct stat st {};
    if (f.tmp_path.rfind(limits.tmp_dir + "/", 0) != 0 || stat(f.tmp_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      abort();
  }
  mp_remove_uploads(&uploads);
  if (!dir_is_empty(limits.tmp_dir)) abort();
  sym_destroy_variables(&table);
  mem_reset(0);
  return 0;
}
