// Source buffers: reading file lines on both sides of the line limit, CR LF
// line ends, the end of input, memory buffers and the bounded text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/text/text_fixture.h"

namespace quib {
namespace {

using testing::file_source;
using testing::read_lines;

std::string chars(size_t n, char c = 'x') { return std::string(n, c); }

struct LineRow {
  std::string content;
  std::vector<std::string> lines;
  const char* why;
};

TEST(SourceFileLines, SplitAtLineEndsAndTheLimit) {
  const LineRow rows[] = {
      {"", {}, "an empty file has no line"},
      {"a\nb", {"a", "b"}, "last line without newline is read in full"},
      {"\n\nx\n", {"", "", "x"}, "empty lines are empty texts"},
      {chars(254) + "\n", {chars(254)}, "below the limit"},
      {chars(255) + "\n" + "y\n", {chars(255), "y"},
       "fault: a line of exactly capacity-1 characters gave a spurious empty line"},
      {chars(255), {chars(255)}, "a full line at the end of the file"},
      {chars(256) + "\n", {chars(256)}, "one past the first capacity: the area grows, no cut"},
      {chars(300) + "\n", {chars(300)}, "fault: a long line arrived as two, a line feed appeared on the page"},
      {chars(510) + "\n" + "y", {chars(510), "y"}, "twice the capacity and the next line"},
      {chars(100000) + "\n", {chars(100000)}, "a 100,000-byte line is one line"},
      {"ab\r\ncd\r\n", {"ab", "cd"}, "CR LF line ends lose the CR"},
      {"\r\n", {""}, "a CR LF alone is an empty line"},
      {chars(254) + "\r\n", {chars(254)}, "fault: the cut fell between CR and LF"},
      {chars(255) + "\r\n" + "y", {chars(255), "y"}, "a full line followed by CR LF"},
      {chars(255) + "\rz\n", {chars(255) + "\rz"}, "a lone CR at the old cut stays inside the line"},
      {chars(255) + "\r", {chars(255) + "\r"}, "a lone CR at the end of the file stays"},
      {chars(1000) + "\r\n" + "y", {chars(1000), "y"}, "CR LF after a grown line"},
      {chars(254) + "\r\r\n", {chars(254) + "\r"}, "only the CR before the LF is removed"},
      {"a\rb\n", {"a\rb"}, "a lone CR inside a line stays"},
      {"a\r", {"a\r"}, "a CR at the end without LF stays"},
      // A line is taken from the stream's buffer in one move: its ends fall
      // at the ends of the buffer's fills (4,096 bytes for the stream here,
      // 2,048 for a file src_open reads itself) too.
      {chars(2047) + "\n" + "y", {chars(2047), "y"}, "the line feed is a read's last byte"},
      {chars(2048) + "\n" + "y", {chars(2048), "y"}, "the line feed is the next read's first byte"},
      {chars(2047) + "\r\n" + "y", {chars(2047), "y"}, "CR and LF in two reads"},
      {chars(4095) + "\n" + "y", {chars(4095), "y"}, "the line feed is a fill's last byte"},
      {chars(4096) + "\n" + "y", {chars(4096), "y"}, "the line feed is the next fill's first byte"},
      {chars(4095) + "\r\n" + "y", {chars(4095), "y"}, "CR and LF in two fills"},
      {"a\n" + chars(8190) + "\nb\n", {"a", chars(8190), "b"}, "a line across two fills"},
  };
  char path[] = "/tmp/quib_src_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const LineRow& row : rows) {
    SCOPED_TRACE(row.why);
    SourceOwner src = file_source(row.content);  // through a stream
    ASSERT_TRUE(src);
    EXPECT_EQ(read_lines(src.get(), false), row.lines);
    EXPECT_EQ(src.get()->line_number, row.lines.size());
    FILE* f = fopen(path, "wb");  // the same bytes in a file src_open reads itself
    ASSERT_NE(f, nullptr);
    fwrite(row.content.data(), 1, row.content.size(), f);
    fclose(f);
    SourceOwner own(src_open(path, 256));
    ASSERT_TRUE(own);
    EXPECT_EQ(read_lines(own.get(), false), row.lines);
    EXPECT_EQ(own.get()->line_number, row.lines.size());
  }
  unlink(path);
}

TEST(SourceFileLines, ReadingPastTheEndStaysAtTheEnd) {
  SourceOwner src = file_source("one\ntwo\n");
  SourceBuffer* b = src.get();
  ASSERT_NE(src_next_line(b), nullptr);
  ASSERT_NE(src_next_line(b), nullptr);
  b->cursor += 2;  // a reader part-way into the last line
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(src_next_line(b), nullptr);
    EXPECT_EQ(b->line_number, 2u);
    EXPECT_STREQ(b->cursor, "");
    EXPECT_EQ(b->record_from, b->cursor);
  }
}

TEST(SourceFileLines, SmallAndLargeCapacities) {
  // Capacity 1 would leave no room for a character; it reads like 2, and
  // the area grows like any other.
  SourceOwner tiny = file_source("abc\nde\n", 1);
  EXPECT_EQ(read_lines(tiny.get(), false), (std::vector<std::string>{"abc", "de"}));
  // A larger capacity keeps long lines whole.
  SourceOwner wide = file_source(chars(1000) + "\n", 4096);
  EXPECT_EQ(read_lines(wide.get(), false), (std::vector<std::string>{chars(1000)}));
}

TEST(SourceOpen, NamesTheFileAndFailsOnAMissingOne) {
  char path[] = "/tmp/quib_src_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x\n", 2), 2);
  close(fd);
  {
    SourceOwner src(src_open(path, 256));
    ASSERT_TRUE(src);
    EXPECT_STREQ(src.get()->file_name, path);
    EXPECT_EQ(src.get()->line_number, 0u);
    EXPECT_STREQ(src.get()->cursor, "");  // nothing read before the first src_next_line
    EXPECT_STREQ(src_next_line(src.get()), "x");
  }
  unlink(path);
  EXPECT_EQ(src_open(path, 256), nullptr);
  EXPECT_EQ(src_open(nullptr, 256), nullptr);
}

// Scripts open at once read their own bytes: the first holds the one static
// read buffer and the second gets one of its own; once the first closes,
// the next script opened takes the static buffer again. Files longer than a
// buffer (2,048 bytes) make each one refill while the other is open.
TEST(SourceOpen, ScriptsOpenAtOnceKeepTheirOwnBytes) {
  auto write_script = [](char c) {
    char path[] = "/tmp/quib_src_XXXXXX";
    int fd = mkstemp(path);
    std::string content;
    for (int i = 0; i < 300; ++i) content += std::string(40, c) + "\n";  // 12,300 bytes
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return std::string(path);
  };
  std::string a = write_script('a'), b = write_script('b'), c = write_script('c');
  auto read_interleaved = [](SourceBuffer* x, SourceBuffer* y, char cx, char cy) {
    int lines = 0;
    for (;;) {
      char* lx = src_next_line(x);
      char* ly = src_next_line(y);
      if (!lx || !ly) return lx == ly ? lines : -1;
      if (std::string(lx) != std::string(40, cx) || std::string(ly) != std::string(40, cy)) return -2;
      ++lines;
    }
  };
  {
    SourceOwner first(src_open(a.c_str(), 256));
    SourceOwner second(src_open(b.c_str(), 256));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(read_interleaved(first.get(), second.get(), 'a', 'b'), 300);
    src_close(first.release());  // the static buffer is free again
    SourceOwner third(src_open(c.c_str(), 256));
    ASSERT_TRUE(third);
    SourceOwner again(src_open(a.c_str(), 256));
    ASSERT_TRUE(again);
    EXPECT_EQ(read_interleaved(third.get(), again.get(), 'c', 'a'), 300);
  }
  unlink(a.c_str());
  unlink(b.c_str());
  unlink(c.c_str());
}

// A directory opens for reading here but holds no lines: as a script it
// must count as not found (status 101), as an include as not opened.
TEST(SourceOpen, ADirectoryIsNoScript) {
  char path[] = "/tmp/quib_dir_XXXXXX";
  ASSERT_NE(mkdtemp(path), nullptr);
  EXPECT_EQ(src_open(path, 256), nullptr);
  rmdir(path);
}

TEST(SourceMemory, FreshBufferIsAnEmptyText) {
  SourceBuffer* m = src_create_memory();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->file, nullptr);
  EXPECT_EQ(m->size, 0u);
  EXPECT_EQ(m->stored, 0u);
  EXPECT_EQ(m->block_size, sizeof(SourceBuffer) + 1);
  EXPECT_EQ(m->cursor, src_text(m));
  EXPECT_STREQ(m->cursor, "");
  EXPECT_EQ(src_next_line(m), nullptr);
  src_rewind(m);
  EXPECT_STREQ(m->cursor, "");
  src_free(m);
}

TEST(SourceText, BoundedCopyAlwaysTerminates) {
  struct Row {
    const char* src;
    size_t length;
    size_t dest_size;
    const char* expected;
    const char* why;
  };
  const Row rows[] = {
      {"abcdef", 6, 4, "abc", "cut to dest_size - 1"},
      {"abcdef", 3, 4, "abc", "exactly fills"},
      {"abcdef", 2, 4, "ab", "length below the room"},
      {"abcdef", 6, 1, "", "room for the NUL only"},
      {nullptr, 5, 4, "", "a null source copies nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    char dest[8];
    memset(dest, '#', sizeof dest);
    size_t n = text_copy(dest, row.dest_size, row.src, row.length);
    EXPECT_STREQ(dest, row.expected);
    EXPECT_EQ(n, strlen(row.expected));
    EXPECT_EQ(dest[row.dest_size], '#');  // nothing written past the room
  }
  // 256 characters and a NUL fill a scratch text; more are cut.
  char scratch[SCRATCH_SIZE];
  std::string long_text = chars(300);
  EXPECT_EQ(text_copy(scratch, sizeof scratch, long_text.c_str(), long_text.size()), 256u);
  EXPECT_EQ(strlen(scratch), 256u);
}

TEST(SourceText, SkipBlanksAndDup) {
  EXPECT_STREQ(skip_blanks(" \t\r\n\v\fx y"), "x y");
  EXPECT_STREQ(skip_blanks("\xa0x"), "\xa0x");  // a high byte is no white space
  EXPECT_STREQ(skip_blanks(""), "");
  char* copy = text_dup("abc");
  EXPECT_STREQ(copy, "abc");
  free(copy);
  EXPECT_EQ(text_dup(nullptr), nullptr);
}

}  // namespace
}  // namespace quib
