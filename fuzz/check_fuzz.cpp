// Fuzz target: quib --check on script text. The input is the script
// main.qib in a directory of its own, which is also where its relative
// include names open (so it may include itself). The checker must end with
// its findings, each at a place in some file, whatever the text.
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/mem.h"
#include "check/check.h"

using namespace quib;

namespace {

const std::string& script_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/quib-check-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string path = script_dir() + "/main.qib";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  bool written = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !written) return 0;
  CheckOptions options;
  options.include_dir = script_dir();
  std::vector<CheckFinding> findings;
  chk_script(options, path, &findings);
  chk_sort(&findings);
  for (const CheckFinding& finding : findings) assert(finding.line >= 1 && finding.column >= 1 && !finding.text.empty());
  (void)chk_format_text(findings);
  mem_reset(0);
  return 0;
}
