// The pattern library writes its log lines (a bad pattern when asked to,
// its own internal errors) through a string stream of the C++ runtime,
// and that one stream brings the runtime's whole locale machinery into the
// program: every facet's tables, about 1,400 relocations that the loader
// applies at every start, though a page never writes a log line. The
// build's copy of the library (CMakeLists.txt) calls the functions here
// instead, which write each piece straight to standard error, so the log
// line reads as before.
//
// The library constructs and destroys its stream inline. The construction
// reads one thing from the tables it is given: the offset of the stream's
// virtual base, in the word before each construction table's type field
// (the ABI's vbase offset slot, three words before the address point).
// Nothing calls through them: every member the stream's code calls is
// one of the functions below. The check tests/driver/pattern_log_test.cpp
// runs the library's logging.
#include <cstdio>

extern "C" {

namespace {

// The stream's virtual base (its basic_ios) sits 0x70 bytes into the
// stream object, after the output stream's table pointer and its string
// buffer.
constexpr long STREAM_VBASE_OFFSET = 0x70;

}  // namespace

// Tables: address points three words in, so the vbase slot is word 0.
// (extern: a const object has internal linkage by default.)
extern const long quib_re2_stringbuf_table[16], quib_re2_streambuf_table[16], quib_re2_ios_table[16],
    quib_re2_ostringstream_table[16];
extern const void* const quib_re2_ostringstream_vtt[8];
alignas(16) const long quib_re2_stringbuf_table[16] = {STREAM_VBASE_OFFSET};
alignas(16) const long quib_re2_streambuf_table[16] = {STREAM_VBASE_OFFSET};
alignas(16) const long quib_re2_ios_table[16] = {STREAM_VBASE_OFFSET};
alignas(16) const long quib_re2_ostringstream_table[16] = {STREAM_VBASE_OFFSET};
// The construction tables' list (VTT): the library reads entries 1 and 2.
alignas(16) const void* const quib_re2_ostringstream_vtt[8] = {
    quib_re2_ostringstream_table + 3, quib_re2_ostringstream_table + 3, quib_re2_ios_table + 3,
    quib_re2_ios_table + 3,           quib_re2_ostringstream_table + 3, quib_re2_ostringstream_table + 3,
    quib_re2_ios_table + 3,           quib_re2_ios_table + 3};

// Members that set the stream up or take it down: nothing to do.
void quib_re2_locale_ctor(void*) {}
void quib_re2_locale_dtor(void*) {}
void quib_re2_ios_base_ctor(void*) {}
void quib_re2_ios_base_dtor(void*) {}
void quib_re2_ios_init(void*, void*) {}
void quib_re2_ios_clear(void*, int) {}
void quib_re2_ostringstream_dtor(void*) {}

// Members that write: each piece goes to standard error at once.
void* quib_re2_put(void* self, char c) {
  std::fputc(c, stderr);
  return self;
}
void* quib_re2_write(void* self, const char* text, long length) {
  if (text != nullptr && length > 0) std::fwrite(text, 1, static_cast<size_t>(length), stderr);
  return self;
}
void* quib_re2_insert_pointer(void* self, const void* p) {
  std::fprintf(stderr, "%p", p);
  return self;
}
void* quib_re2_insert_unsigned_long(void* self, unsigned long n) {
  std::fprintf(stderr, "%lu", n);
  return self;
}
void* quib_re2_insert_int(void* self, int n) {
  std::fprintf(stderr, "%d", n);
  return self;
}
void* quib_re2_ostream_insert(void* stream, const char* text, long length) {
  return quib_re2_write(stream, text, length);
}
void* quib_re2_insert_text(void* stream, const char* text) {
  if (text != nullptr) std::fputs(text, stderr);
  return stream;
}

}  // extern "C"
