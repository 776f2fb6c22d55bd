// The files a run keeps for its later includes: what is kept and what is
// not (too large, too many, no room under the memory limit, which must not
// be reached by keeping), and kept bytes that an open stream still reads
// after the run forgot them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/include_files.h"
#include "base/mem.h"

namespace quib {
namespace {

// A stream over `bytes`, as a file's would be (closed by the caller).
FILE* stream_of(const std::string& bytes) {
  FILE* f = tmpfile();
  if (f == nullptr) return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

std::string read_all(FILE* f) {
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  return text;
}

// Keeps `bytes` under `name`: whether they were kept.
bool keep(IncludeFiles* files, const char* name, const std::string& bytes) {
  FILE* f = stream_of(bytes);
  if (f == nullptr) return false;
  const IncludeFile* kept = files->keep(name, f);
  fclose(f);
  return kept != nullptr;
}

TEST(IncludeFiles, KeptUpToTheBoundsAndReadBackWhole) {
  IncludeFiles files;
  const std::string part = "[{i}]\n{nosuch}\n";
  ASSERT_TRUE(keep(&files, "part.qib", part));
  const IncludeFile* kept = files.find("part.qib");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(files.find("./part.qib"), nullptr) << "known by the name as given";
  for (int i = 0; i < 2; ++i) {  // each stream reads the whole file again
    FILE* f = include_stream(kept);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), part);
    fclose(f);
  }
  struct Row {
    size_t size;
    bool kept;
    const char* why;
  };
  const Row rows[] = {
      {0, true, "an empty file"},
      {4096, true, "exactly the first block"},
      {INCLUDE_KEEP_MAX, true, "the largest kept"},
      {INCLUDE_KEEP_MAX + 1, false, "one byte more"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    IncludeFiles sized;
    const std::string bytes(row.size, 'x');
    EXPECT_EQ(keep(&sized, "big.qib", bytes), row.kept);
    if (const IncludeFile* k = sized.find("big.qib")) {
      FILE* f = include_stream(k);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(read_all(f).size(), row.size);
      fclose(f);
    }
  }
}

TEST(IncludeFiles, NamesBytesAndMemoryAreBounded) {
  IncludeFiles files;
  for (uint32_t i = 0; i < INCLUDE_KEEP_FILES; ++i)
    ASSERT_TRUE(keep(&files, ("f" + std::to_string(i)).c_str(), "x")) << i;
  EXPECT_FALSE(keep(&files, "one-more.qib", "x"));

  IncludeFiles large;
  const std::string mib(INCLUDE_KEEP_MAX, 'y');
  size_t kept = 0;
  while (kept < 16 && keep(&large, ("m" + std::to_string(kept)).c_str(), mib)) ++kept;
  EXPECT_LE(kept * INCLUDE_KEEP_MAX, INCLUDE_KEEP_BYTES) << "8 MiB in all";
  EXPECT_GE(kept * INCLUDE_KEEP_MAX, INCLUDE_KEEP_BYTES - INCLUDE_KEEP_MAX) << "and no fewer";

  // Under a memory limit, keeping takes at most half of the room and never
  // marks memory exhausted (which would stop the run).
  IncludeFiles limited;
  mem_reset(mem_in_use() + (64u << 10));
  EXPECT_TRUE(keep(&limited, "small.qib", std::string(1000, 'z')));
  EXPECT_FALSE(keep(&limited, "large.qib", std::string(200u << 10, 'z')));
  EXPECT_FALSE(mem_exhausted());
  limited.clear();
  mem_reset(0);
}

TEST(IncludeFiles, AForgottenFileStaysForTheStreamStillReadingIt) {
  IncludeFiles files;
  const std::string text(10000, 'q');
  ASSERT_TRUE(keep(&files, "open.qib", text));
  FILE* f = include_stream(files.find("open.qib"));
  ASSERT_NE(f, nullptr);
  char first[100];
  ASSERT_EQ(fread(first, 1, sizeof first, f), sizeof first);
  files.clear();  // as an `output` inside the included file does
  EXPECT_EQ(files.find("open.qib"), nullptr);
  EXPECT_EQ(read_all(f).size(), text.size() - sizeof first);
  fclose(f);  // the last reader frees the bytes
  ASSERT_TRUE(keep(&files, "open.qib", "new"));  // kept again from the file
  FILE* g = include_stream(files.find("open.qib"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(read_all(g), "new");
  fclose(g);
}

}  // namespace
}  // namespace quib
