// multipart/form-data bodies: fields and files as request variables, files
// streamed into private temporary files with their exact bytes (a 50 MB
// file, data that nearly repeats the delimiter across chunk edges), many
// parts, the operator's limits, malformed and cut-short bodies that keep
// every earlier field, and the removal of files nobody kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/multipart.h"
#include "driver/request.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {
namespace {

// Builds multipart bodies as text, runs them through mp_read_body from a scratch stream, and
// checks three results held by the fixture: request variables in table_, recorded files in
// uploads_ and messages in notes_. These carry over between parse calls inside one test, so a test
// with several bodies resets what it checks or uses fresh names. Limits have to be set in limits_
// before the parse they should affect. The check on forged names also runs the query parser and
// then mp_settle_uploads, and looks at the table only after both. The test of the content type
// header calls mp_is_form_data directly and needs no body.
const std::string B = "----qb7MA4YWxkTrZu0gW";

// The final CR LF is not part of the value: it belongs to the delimiter that follows. A field
// therefore counts as complete only when another part or closing() comes after it. The boundary
// itself starts with four dashes, so with the "--" added here a delimiter line starts with six.
std::string field(const std::string& name, const std::string& value) {
  return "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
std::string file_part(const std::string& name, const std::string& filename, const std::string& data,
                      const std::string& type = "text/plain") {
  return "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
}
std::string closing() { return "--" + B + "--\r\n"; }

// Reads in binary and appends by count, so NUL bytes survive. A file that cannot be opened gives
// "<missing>", which keeps it distinct from an empty one.
std::string read_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  return text;
}

class MultipartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/quib-mp-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Generous defaults (a body of 1 TiB, 20 files, 8 KiB of part headers) that the other tests
    // stay under; the Limits test lowers them one at a time.
    limits_.max_body = 1LL << 40;
    limits_.max_files = 20;
    limits_.max_part_header = 8192;
    limits_.tmp_dir = dir;
  }
  void TearDown() override {
    // The uploads go first because rmdir succeeds only on an empty directory.
    mp_remove_uploads(&uploads_);
    sym_destroy_variables(&table_);
    rmdir(limits_.tmp_dir.c_str());  // empty again: every temporary file was removed
  }

  // Feeds `body` (announced as `length` bytes, default its size) through a
  // scratch stream.
  void parse(const std::string& body, long long length = -1, const std::string& boundary = B) {
    // An announced length greater than the body's size plays a client that stops sending early:
    // the stream ends before `length` bytes were read. The rewind is needed since the bytes were
    // just written through the same stream.
    FILE* in = tmpfile();
    ASSERT_NE(in, nullptr);
    fwrite(body.data(), 1, body.size(), in);
    rewind(in);
    mp_read_body(table_, in, length >= 0 ? length : static_cast<long long>(body.size()), boundary, limits_, &uploads_,
                 &notes_);
    fclose(in);
  }

  // The request variable's text ("<none>" when absent), element `index`
  // of a repeated name.
  std::string var(const char* name, int64_t index = 0) {
    auto* entry = static_cast<VariableEntry*>(sym_find(table_, name));
    if (!entry) return "<none>";
    const ScriptValue* v = &entry->value;
    if (v->type == VT_ARRAY) {
      if (index >= v->indicator) return "<none>";
      v = &v->payload.elements[index];
    } else if (index > 0) {
      return "<none>";
    }
    return v->payload.text ? v->payload.text : "<null>";
  }
  // Number of values under a name: 0 when absent, 1 for a plain value, the element count for an
  // array.
  int64_t count(const char* name) {
    auto* entry = static_cast<VariableEntry*>(sym_find(table_, name));
    if (!entry) return 0;
    return entry->value.type == VT_ARRAY ? entry->value.indicator : 1;
  }
  // One line per note, so comparing with "" asserts that there was no note at all.
  std::string all_notes() {
    std::string s;
    for (const std::string& n : notes_) s += n + "\n";
    return s;
  }

  // GoogleTest builds a new fixture object for each test, so each starts with its own table. Tests
  // that replace the table midway destroy the old one first, and TearDown destroys the last.
  SymbolTable* table_ = sym_create(VARIABLE_PAYLOAD);
  MultipartLimits limits_;
  UploadSet uploads_;
  std::vector<std::string> notes_;
};

TEST_F(MultipartTest, FieldsAndAFile) {
  // The length is given because the text holds a NUL, at which the plain constructor would stop.
  // The literal spells 48 bytes; 49 takes in its terminating NUL too, so the data also ends in a
  // NUL byte.
  std::string data = std::string("line one\r\nline two\r\n--not-the-boundary\r\n\0binary\xff", 49);
  parse("preamble to ignore\r\n" + field("title", "Annual report") + file_part("doc", "report.txt", data) +
        field("title", "second") + field("empty", "") + closing() + "epilogue to ignore");
  EXPECT_EQ(all_notes(), "");
  EXPECT_EQ(var("title"), "Annual report");
  EXPECT_EQ(var("title", 1), "second") << "a repeated name becomes an array, in order";
  EXPECT_EQ(var("empty"), "");
  EXPECT_EQ(var("doc"), "report.txt");
  EXPECT_EQ(var("doc_type"), "text/plain");
  EXPECT_EQ(var("doc_size"), std::to_string(data.size()));
  // Copied before mp_remove_uploads runs, as the path is still needed afterwards to see that the
  // file is gone.
  std::string tmp = var("doc_tmp");
  ASSERT_EQ(uploads_.files.size(), 1u);
  EXPECT_EQ(uploads_.files[0].tmp_path, tmp);
  EXPECT_EQ(read_file(tmp), data) << "every byte, NUL and CR LF included";
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "private to the process";
  mp_remove_uploads(&uploads_);
  EXPECT_NE(access(tmp.c_str(), F_OK), 0) << "removed when not kept";
}

// A request cannot speak for the reader: values it sends itself under a
// file field's derived names, in the body before or after the file or in
// the query text, are dropped once the request is decoded, so `f_tmp`
// never names a file the client chose and `f_size` never hides the size.
TEST_F(MultipartTest, DerivedNamesCannotBeForged) {
  struct Row {
    const char* what;
    std::string body;
    std::string query;
    int files;  // recorded uploads of the field `f`
  };
  // Each forged value differs from the true one: the data "eleven byte" is 11 bytes long, not 1,
  // and file_part sends text/plain, not image/png. A forged value that survived would show up in
  // the comparisons below.
  const std::string forged = field("f_tmp", "/etc/passwd") + field("f_size", "1") + field("f_type", "image/png");
  const Row rows[] = {
      {"fields before the file", forged + file_part("f", "a.bin", "eleven byte"), "", 1},
      {"fields after the file", file_part("f", "a.bin", "eleven byte") + forged, "", 1},
      {"query pairs", file_part("f", "a.bin", "eleven byte"), "f_tmp=/etc/passwd&f_size=1&f_type=image/png", 1},
      {"two files and forged fields between", file_part("f", "a.bin", "eleven byte") + forged +
                                                  file_part("f", "b.bin", "eleven byte"), "f_tmp=/etc/shadow", 2},
      {"an empty file input", forged + file_part("f", "", ""), "f_tmp=/etc/shadow", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    parse(row.body + closing());
    // The rows are const, and the pair parser is handed a writable buffer, so it gets a copy.
    std::string query = row.query;
    req_parse_pairs(table_, query.data());
    // Settling comes after both the body and the query, since either may have added forged values.
    // Run earlier, it would miss those from the query.
    mp_settle_uploads(table_, uploads_);
    ASSERT_EQ(static_cast<int>(uploads_.files.size()), row.files);
    if (row.files == 0) {
      // With no file recorded the derived names must hold nothing; a missing entry and a null
      // value both pass.
      for (const char* name : {"f_tmp", "f_size", "f_type"}) {
        auto* entry = static_cast<VariableEntry*>(sym_find(table_, name));
        EXPECT_TRUE(entry == nullptr || val_is_null(&entry->value)) << name;
      }
    } else {
      // The counts catch a forged value left beside the true ones, which the comparison by index
      // would not notice.
      EXPECT_EQ(count("f_tmp"), row.files);
      EXPECT_EQ(count("f_size"), row.files);
      EXPECT_EQ(count("f_type"), row.files);
    }
    for (int i = 0; i < row.files; ++i) {
      EXPECT_EQ(var("f_tmp", i), uploads_.files[i].tmp_path);
      EXPECT_EQ(var("f_size", i), "11");
      EXPECT_EQ(var("f_type", i), "text/plain");
    }
    // The next row's check of files.size() needs the list to be empty after this call. The field
    // names are cleared as well, so that settling the next row does not act on names from this
    // one.
    mp_remove_uploads(&uploads_);
    uploads_.file_fields.clear();
    sym_destroy_variables(&table_);
    table_ = sym_create(VARIABLE_PAYLOAD);
  }
}

TEST_F(MultipartTest, ContentTypeAndBoundary) {
  struct Row {
    const char* content_type;
    int form_data;
    const char* boundary;
  };
  // A missing or empty boundary still counts as form data, with an empty boundary reported, so the
  // caller can tell a broken upload from another content type. Inside quotes a semicolon belongs
  // to the boundary and does not end the parameter.
  const Row rows[] = {
      {"multipart/form-data; boundary=abc", 1, "abc"},
      {"Multipart/Form-Data ; charset=utf-8; BOUNDARY=\"a b;c\"", 1, "a b;c"},
      {"multipart/form-data", 1, ""},
      {"multipart/form-data; boundary=", 1, ""},
      {"application/x-www-form-urlencoded", 0, ""},
      {"multipart/mixed; boundary=abc", 0, ""},
      {nullptr, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content_type ? row.content_type : "(none)");
    std::string boundary;
    EXPECT_EQ(mp_is_form_data(row.content_type, &boundary), row.form_data);
    if (row.form_data) {
      EXPECT_EQ(boundary, row.boundary);
    }
  }
  std::string long_boundary;
  // 71 characters is one more than the longest boundary accepted; the type is still recognised and
  // only the boundary is dropped.
  EXPECT_EQ(mp_is_form_data(("multipart/form-data; boundary=" + std::string(71, 'x')).c_str(), &long_boundary), 1);
  EXPECT_EQ(long_boundary, "") << "longer than 70 characters: no boundary";
}

TEST_F(MultipartTest, EmptyFileInputAndMissingType) {
  parse(file_part("none", "", "") +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"a%22b.bin\"\r\n\r\nxyz\r\n" +
        closing());
  EXPECT_EQ(all_notes(), "");
  EXPECT_EQ(var("none"), "") << "a file input left empty gives its name only";
  EXPECT_EQ(var("none_tmp"), "<none>");
  EXPECT_EQ(var("raw"), "a\"b.bin") << "%22 in a quoted name is a quote";
  EXPECT_EQ(var("raw_type"), "application/octet-stream");
  EXPECT_EQ(uploads_.files.size(), 1u);
}

TEST_F(MultipartTest, MalformedBodiesKeepEarlierFields) {
  struct Row {
    std::string body;
    const char* note;       // a fragment of the one note expected
    const char* last_kept;  // the value of `after` expected, "<none>" when the malformed part ends reading
    const char* why;
  };
  std::string good = field("before", "kept");
  // Two kinds of fault are told apart. A well-delimited part with unusable headers is skipped and
  // reading goes on, so `after` is "read"; a cut body or a broken boundary line ends the reading,
  // so `after` is absent even where it was sent. "part 2" in the notes counts `before` as part 1.
  const Row rows[] = {
      {"no delimiter at all", "no boundary line", "<none>", "body without the boundary"},
      {good + "--" + B + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nhalf a fi",
       "cut short in the part named \"f\"", "<none>", "truncated file data"},
      {good + "--" + B + "\r\nContent-Disposition: form-da", "cut short in the headers", "<none>", "truncated headers"},
      {good + "--" + B, "cut short after a boundary", "<none>", "truncated after a boundary"},
      {good + "--" + B + "\r\nContent-Type: text/plain\r\n\r\nanonymous\r\n" + field("after", "read") + closing(),
       "part 2 has no form-data name", "read", "part without a name"},
      {good + "--" + B + "\r\n\r\nno headers\r\n" + field("after", "read") + closing(), "part 2 has no form-data name", "read",
       "part without headers"},
      {good + "--" + B + "\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nv\r\n" + field("after", "read") + closing(),
       "has no form-data name", "read", "not form-data"},
      {good + "--" + B + "junk\r\n" + field("after", "read") + closing(), "a boundary line does not end", "<none>",
       "text after the boundary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    sym_destroy_variables(&table_);
    table_ = sym_create(VARIABLE_PAYLOAD);
    notes_.clear();
    parse(row.body);
    // Only the first row lacks the good field in front; rfind with position 0 tests for that
    // prefix.
    if (row.body.rfind("no delimiter", 0) != 0) {
      EXPECT_EQ(var("before"), "kept");
    }
    EXPECT_EQ(var("after"), row.last_kept);
    ASSERT_EQ(notes_.size(), 1u) << all_notes();
    EXPECT_NE(notes_[0].find(row.note), std::string::npos) << notes_[0];
    EXPECT_EQ(var("f_tmp"), "<none>") << "a file cut short is not offered";
  }
  notes_.clear();
  parse(field("x", "1"), -1, "");
  EXPECT_NE(all_notes().find("without a boundary"), std::string::npos);
  notes_.clear();
  // Length 0 is passed explicitly, and parse takes it as announced; only a negative length stands
  // for the body's size.
  parse("", 0);
  EXPECT_EQ(all_notes(), "") << "an empty body is no malformed one";
}

TEST_F(MultipartTest, Limits) {
  // Only files count towards this limit: the field after the third file is still read, and the
  // skipped file does not even leave its name in `c`.
  limits_.max_files = 2;
  parse(file_part("a", "1.txt", "one") + file_part("b", "2.txt", "two") + file_part("c", "3.txt", "three") +
        field("after", "still read") + closing());
  EXPECT_EQ(var("b_tmp") != "<none>", true);
  EXPECT_EQ(var("c"), "<none>") << "the third file is skipped";
  EXPECT_EQ(var("after"), "still read");
  EXPECT_EQ(all_notes(), "upload: 1 file(s) beyond the limit of 2 files (QUIB_UPLOAD_MAX_FILES) skipped\n");
  EXPECT_EQ(uploads_.files.size(), 2u);

  // Only the notes are reset here. The table keeps its earlier variables, so the following bodies
  // use new names.
  notes_.clear();
  // The header line of `ok` is 41 bytes and fits in 100. The block of `h` has a 40-byte line, a CR
  // LF and a 208-byte X-Long line, 250 bytes in total, and goes over.
  limits_.max_part_header = 100;
  parse(field("ok", "1") + "--" + B + "\r\nContent-Disposition: form-data; name=\"h\"\r\nX-Long: " +
        std::string(200, 'x') + "\r\n\r\nv\r\n" + field("later", "2") + closing());
  EXPECT_EQ(var("ok"), "1");
  EXPECT_EQ(var("h"), "<none>");
  EXPECT_EQ(all_notes(), "upload: a part's header block is longer than 100 bytes (QUIB_UPLOAD_MAX_HEADER); "
                         "the rest of the body is ignored\n");

  notes_.clear();
  limits_.max_part_header = 8192;
  std::string body = field("first", "1") + field("second", std::string(1000, 's')) + closing();
  // field("first", "1") is 76 bytes, so the limit is 176. The delimiter and headers of `second`
  // take 74 of the remaining 100, which puts the limit 26 bytes into its 1000-byte value: `first`
  // is complete and `second` is not.
  limits_.max_body = static_cast<long long>(field("first", "1").size()) + 100;
  parse(body);
  EXPECT_EQ(var("first"), "1");
  EXPECT_EQ(var("second"), "<none>");
  EXPECT_NE(all_notes().find("over the limit of " + std::to_string(limits_.max_body) +
                             " bytes (QUIB_UPLOAD_MAX_BODY)"),
            std::string::npos)
      << all_notes();
}

TEST_F(MultipartTest, BodyShorterThanAnnounced) {
  std::string body = field("a", "1") + file_part("f", "x.bin", std::string(100000, 'x')) + closing();
  // The cut at 70000 lies inside the file's data and beyond the first 64 KiB, so part of the file
  // has been read when the stream ends; the unfinished file must not stay recorded.
  parse(body.substr(0, 70000), static_cast<long long>(body.size()));
  EXPECT_EQ(var("a"), "1");
  EXPECT_EQ(var("f"), "<none>");
  EXPECT_TRUE(uploads_.files.empty());
  EXPECT_NE(all_notes().find("cut short in the part named \"f\""), std::string::npos);
}

// A body cut at every byte: nothing crashes, a field is there exactly when
// its closing delimiter arrived, and no temporary file outlives the parse of
// a cut file (TearDown finds the directory empty).
TEST_F(MultipartTest, CutAtEveryByte) {
  std::string body = field("a", "1") + file_part("f", "x.txt", "file data") + field("b", "2") + closing();
  std::string delimiter = "\r\n--" + B;
  // The body opens with "--" and no CR LF, so the first match is the delimiter after the value of
  // `a`. It starts at byte 70 and is 25 bytes long, so `a` is complete from a cut of 95 bytes on.
  // The last match, used for `b`, is the one in front of the closing "--".
  size_t a_done = body.find(delimiter) + delimiter.size();
  size_t b_done = body.rfind(delimiter) + delimiter.size();
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    sym_destroy_variables(&table_);
    table_ = sym_create(VARIABLE_PAYLOAD);
    notes_.clear();
    // The full length is announced for each cut, so even a cut of 0 bytes is a truncated body with
    // one note, unlike an empty body announced as 0.
    parse(body.substr(0, cut), static_cast<long long>(body.size()));
    EXPECT_EQ(var("a"), cut >= a_done ? "1" : "<none>");
    EXPECT_EQ(var("b"), cut >= b_done ? "2" : "<none>");
    // Once the closing "--" arrived the body is whole; its last line end may be missing.
    EXPECT_EQ(notes_.size(), cut >= b_done + 2 ? 0u : 1u) << all_notes();
    // Cuts that lie after the file's closing delimiter leave a finished upload, which must go
    // before the next round.
    mp_remove_uploads(&uploads_);
  }
}

TEST_F(MultipartTest, ManyParts) {
  std::string body;
  // The 3000 fields share 1000 names, so each name comes three times: n999 receives 999, 1999 and
  // 2999, and index 2 is the last.
  for (int i = 0; i < 3000; ++i) body += field("n" + std::to_string(i % 1000), std::to_string(i));
  // Fifteen files stay under the limit of 20. The first holds no data but has a file name, so
  // unlike an input left empty it is recorded, with size "0".
  for (int i = 0; i < 15; ++i) body += file_part("files", "f" + std::to_string(i), std::string(i * 1000, 'a' + i));
  parse(body + closing());
  EXPECT_EQ(all_notes(), "");
  EXPECT_EQ(count("n999"), 3);
  EXPECT_EQ(var("n999", 2), "2999");
  EXPECT_EQ(count("files_tmp"), 15);
  EXPECT_EQ(read_file(var("files_tmp", 14)), std::string(14000, 'a' + 14));
  EXPECT_EQ(var("files_size", 0), "0");
}

// Data that holds the delimiter's first bytes again and again, at every
// offset against the 64 KiB chunks, must come through unchanged.
TEST_F(MultipartTest, NearDelimitersAcrossChunkEdges) {
  // The delimiter without its last character, 24 bytes. The loop adds a lowercase letter where the
  // boundary has "W", so a match fails only on its final byte, and the pattern repeats every 25
  // bytes.
  std::string near = "\r\n--" + B.substr(0, B.size() - 1);
  std::string data;
  while (data.size() < 3 * 65536) data += near + static_cast<char>('a' + data.size() % 26);
  std::vector<std::string> files;
  std::string body;
  // The parts end just before, at and just after the 64 KiB mark, each partway through a near
  // delimiter. The part of 65535 bytes, for example, ends with the first 10 bytes of one, directly
  // followed by the real delimiter, so a failed partial match must not swallow the start of the
  // true one.
  for (size_t cut : {65536 - 200, 65536 - 1, 65536 + 7}) {
    std::string part = data.substr(0, cut);
    files.push_back(part);
    body += file_part("f", "near.bin", part);
  }
  parse(body + closing());
  EXPECT_EQ(all_notes(), "");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(var("f_tmp", static_cast<int64_t>(i))), files[i]);
  }
}

// A 50 MB file, generated here, goes to its temporary file byte for byte.
TEST_F(MultipartTest, FiftyMegabyteFile) {
  const size_t size = 50u * 1024 * 1024;
  std::string head = field("before", "b") + "--" + B +
                     "\r\nContent-Disposition: form-data; name=\"big\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = "\r\n" + field("after", "a") + closing();
  // Written straight to the stream in 1 MiB pieces instead of through parse, so the whole body is
  // never held in a string.
  FILE* in = tmpfile();
  ASSERT_NE(in, nullptr);
  fwrite(head.data(), 1, head.size(), in);
  uint32_t x = 12345;
  std::string chunk(1 << 20, '\0');
  uint64_t sum = 0;
  // The size is exactly 50 chunks, so the loop writes neither more nor less than the data
  // announced by `size`.
  for (size_t written = 0; written < size; written += chunk.size()) {
    for (char& c : chunk) {
      // A fixed seed makes the data the same in each run. The unsigned arithmetic wraps by
      // definition, and the top byte is used because the low bits of such a generator repeat after
      // short periods.
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
      // The sum depends on the order of the bytes as well as their values, so swapped or repeated
      // chunks change it.
      sum = sum * 31 + static_cast<unsigned char>(c);
    }
    fwrite(chunk.data(), 1, chunk.size(), in);
  }
  fwrite(tail.data(), 1, tail.size(), in);
  // The position after the last write is the body's exact length; it has to be taken before the
  // rewind.
  long long total = ftell(in);
  rewind(in);
  mp_read_body(table_, in, total, B, limits_, &uploads_, &notes_);
  fclose(in);
  EXPECT_EQ(all_notes(), "");
  EXPECT_EQ(var("before"), "b");
  EXPECT_EQ(var("after"), "a");
  EXPECT_EQ(var("big_size"), std::to_string(size));
  FILE* f = fopen(var("big_tmp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint64_t check = 0;
  size_t n, seen = 0;
  // The chunk buffer is reused for reading. The sum runs byte by byte, so it does not matter how
  // fread divides the file, and `seen` checks the length separately.
  while ((n = fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    for (size_t i = 0; i < n; ++i) check = check * 31 + static_cast<unsigned char>(chunk[i]);
    seen += n;
  }
  fclose(f);
  EXPECT_EQ(seen, size);
  EXPECT_EQ(check, sum);
}

}  // namespace
}  // namespace quib
