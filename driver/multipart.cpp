// The multipart/form-data reader (see multipart.h). The body is read in
// chunks of 64 KiB into a window that keeps only what has not been used:
// part data before the next delimiter goes straight to its field or file,
// and at most the delimiter's length minus one byte is held back in case the
// delimiter straddles two chunks. Memory is thus one chunk plus the largest
// field value, whatever the files' sizes.
//
// The body comes from a stranger: the header block of a part is bounded
// (QUIB_UPLOAD_MAX_HEADER), files are counted, the whole body is bounded,
// temporary files are made with mkstemp (mode 0600, a fresh name), and any
// problem stops nothing but what it concerns.
#include "base/env.h"
#include "driver/multipart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "base/strings.h"
#include "text/symbols.h"
#include "values/value.h"

namespace quib {

namespace {

constexpr size_t CHUNK = 64 * 1024;

long long env_number(const char* name, long long fallback) {
  const char* text = env_get(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0) return fallback;  // not a count: the default
  return n;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in a header value such as
// form-data; name="f"; filename="a.txt" (quoted or a bare token). Browsers
// write '"', CR and LF inside a quoted name as %22, %0D and %0A; those three
// are decoded, every other byte stays.
bool header_parameter(std::string_view value, std::string_view key, std::string* out) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return false;
    std::string_view name = trim(value.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string_view text;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      if (close == std::string_view::npos) close = value.size();
      text = value.substr(v + 1, close - v - 1);
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      text = trim(value.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v));
    }
    if (equal_ignoring_case(name, key)) {
      out->clear();
      for (size_t k = 0; k < text.size(); ++k) {
        std::string_view rest = text.substr(k, 3);
        if (rest == "%22" || rest == "%0D" || rest == "%0A" || rest == "%0d" || rest == "%0a") {
          *out += rest == "%22" ? '"' : (rest[2] == 'D' || rest[2] == 'd') ? '\r' : '\n';
          k += 2;
        } else {
          *out += text[k];
        }
      }
      return true;
    }
    i = next;
  }
  return false;
}

// Adds one request variable as the urlencoded decoder does: a repeated name
// becomes an array in order of arrival. The text is cut at a NUL byte.
void add_variable(SymbolTable* table, const std::string& name, const std::string& text) {
  ScriptValue value = {0, VT_TEXT, {}};
  value.payload.text = text_dup(text.c_str());
  if (value.payload.text == nullptr) value.indicator = -1;
  if (auto* entry = static_cast<VariableEntry*>(sym_find(table, name.c_str()))) {
    val_append(&entry->value, &value);
    return;
  }
  auto* entry = static_cast<VariableEntry*>(sym_insert(table, name.c_str()));
  if (entry == nullptr) {
    val_free(&value);
    return;
  }
  val_raw_copy(&entry->value, &value);
}

// The body as a window over standard input.
struct Window {
  FILE* in;
  long long remaining;  // bytes still to read
  std::string buf;
  size_t pos = 0;       // first unused byte

  std::string_view rest() const { return std::string_view(buf).substr(pos); }
  // Reads one more chunk; false when the body is over.
  bool more() {
    if (remaining <= 0) return false;
    if (pos > 0) {
      buf.erase(0, pos);
      pos = 0;
    }
    size_t want = remaining < static_cast<long long>(CHUNK) ? static_cast<size_t>(remaining) : CHUNK;
    size_t old = buf.size();
    buf.resize(old + want);
    size_t got = fread(&buf[old], 1, want, in);
    buf.resize(old + got);
    remaining -= static_cast<long long>(got);
    if (got < want) remaining = 0;  // the input ended before the announced length
    return got > 0;
  }
  // At least `n` unused bytes, reading as needed; false at the end first.
  bool need(size_t n) {
    while (buf.size() - pos < n)
      if (!more()) return false;
    return true;
  }
  // Where `needle` starts in the unused bytes, or npos.
  size_t find(std::string_view needle) const {
    std::string_view r = rest();
    const void* at = memmem(r.data(), r.size(), needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - r.data());
  }
};

// Where one part's data goes: a field's text, a temporary file, or nowhere.
// It owns its temporary file until the upload set takes it (`recorded`):
// a part that ends any other way, also by std::bad_alloc, removes it.
struct Sink {
  enum class Kind { Field, File, Discard } kind = Kind::Discard;
  std::string text;
  FILE* file = nullptr;
  std::string path;
  long long size = 0;
  bool failed = false;
  bool recorded = false;

  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    if (file != nullptr) fclose(file);
    if (!recorded && !path.empty()) unlink(path.c_str());
  }
};

class Reader {
 public:
  Reader(SymbolTable* table, FILE* in, long long length, const std::string& boundary, const MultipartLimits& limits,
         UploadSet* uploads, std::vector<std::string>* notes)
      : table_(table), limits_(limits), uploads_(uploads), notes_(notes), delimiter_("\r\n--" + boundary) {
    window_.in = in;
    window_.remaining = length;
    window_.buf = "\r\n";  // the first boundary line has no line end before it
  }

  void run() {
    if (!skip_preamble()) return;
    for (int part = 1;; ++part) {
      if (!window_.need(2)) return truncated("after a boundary");
      if (window_.rest().substr(0, 2) == "--") break;  // the closing delimiter
      while (window_.need(1) && (window_.rest()[0] == ' ' || window_.rest()[0] == '\t')) ++window_.pos;
      if (!window_.need(2)) return truncated("after a boundary");
      if (window_.rest().substr(0, 2) != "\r\n") return malformed("a boundary line does not end");
      window_.pos += 2;
      if (!read_part(part)) return;
    }
    if (skipped_files_ > 0)
      note("upload: " + std::to_string(skipped_files_) + " file(s) beyond the limit of " +
           std::to_string(limits_.max_files) + " files (QUIB_UPLOAD_MAX_FILES) skipped");
  }

 private:
  void note(const std::string& line) { notes_->push_back(line); }
  void truncated(const char* where) { note(std::string("upload: the request body was cut short ") + where); }
  void malformed(const char* what) { note(std::string("upload: malformed body: ") + what + "; the rest is ignored"); }

  bool skip_preamble() {
    for (;;) {
      size_t at = window_.find(delimiter_);
      if (at != std::string_view::npos) {
        window_.pos += at + delimiter_.size();
        return true;
      }
      size_t keep = delimiter_.size() - 1;
      size_t unused = window_.rest().size();
      if (unused > keep) window_.pos += unused - keep;
      if (!window_.more()) {
        malformed("no boundary line");
        return false;
      }
    }
  }

  // Reads one part's headers and data up to and past the next delimiter.
  // False when reading must stop.
  bool read_part(int number) {
    std::string headers;
    if (!read_headers(&headers)) return false;
    std::string disposition, type;
    for (size_t start = 0; start < headers.size();) {
      size_t end = headers.find("\r\n", start);
      if (end == std::string::npos) end = headers.size();
      std::string_view line = std::string_view(headers).substr(start, end - start);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = trim(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (equal_ignoring_case(name, "Content-Disposition")) disposition = value;
        if (equal_ignoring_case(name, "Content-Type")) type = value;
      }
      start = end + 2;
    }
    std::string field, filename;
    bool is_form_data = equal_ignoring_case(trim(std::string_view(disposition).substr(0, disposition.find(';'))),
                                            "form-data");
    bool has_name = is_form_data && header_parameter(disposition, "name", &field) && !field.empty();
    bool is_file = has_name && header_parameter(disposition, "filename", &filename);
    Sink sink;
    if (!has_name) {
      note("upload: part " + std::to_string(number) + " has no form-data name: skipped");
    } else if (!is_file) {
      sink.kind = Sink::Kind::Field;
    } else if (!filename.empty()) {
      open_file(&sink, field);
    }
    if (!read_data(&sink)) {  // the sink removes its file
      if (has_name) note("upload: the request body was cut short in the part named \"" + field + "\": it is dropped");
      else truncated("in a part without a name");
      return false;
    }
    finish(&sink, field, filename, type, is_file);
    return true;
  }

  bool read_headers(std::string* headers) {
    for (;;) {
      if (!window_.need(2)) {
        truncated("in the headers of a part");
        return false;
      }
      if (window_.rest().substr(0, 2) == "\r\n") {  // no headers at all
        window_.pos += 2;
        return true;
      }
      size_t end = window_.find("\r\n\r\n");
      size_t unused = window_.rest().size();
      long long length = end != std::string_view::npos ? static_cast<long long>(end) : static_cast<long long>(unused);
      if (length > limits_.max_part_header) {
        note("upload: a part's header block is longer than " + std::to_string(limits_.max_part_header) +
             " bytes (QUIB_UPLOAD_MAX_HEADER); the rest of the body is ignored");
        return false;
      }
      if (end != std::string_view::npos) {
        headers->assign(window_.rest().substr(0, end));
        window_.pos += end + 4;
        return true;
      }
      if (!window_.more()) {
        truncated("in the headers of a part");
        return false;
      }
    }
  }

  void open_file(Sink* sink, const std::string& field) {
    if (static_cast<long long>(uploads_->files.size()) >= limits_.max_files) {
      ++skipped_files_;
      return;  // discarded: later fields are still read
    }
    std::string path = limits_.tmp_dir + "/quib-upload-XXXXXX";
    int fd = mkstemp(path.data());
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
      if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
      }
      note("upload: cannot make a temporary file in " + limits_.tmp_dir + " for the field \"" + field +
           "\": " + strerror(errno));
      return;
    }
    sink->kind = Sink::Kind::File;
    sink->file = file;
    sink->path = std::move(path);
  }

  void write(Sink* sink, std::string_view data) {
    if (data.empty()) return;
    sink->size += static_cast<long long>(data.size());
    if (sink->kind == Sink::Kind::Field) sink->text.append(data);
    if (sink->kind == Sink::Kind::File && !sink->failed && fwrite(data.data(), 1, data.size(), sink->file) != data.size())
      sink->failed = true;
  }

  // Part data up to the next delimiter, which is consumed. False when the
  // body ends first.
  bool read_data(Sink* sink) {
    for (;;) {
      size_t at = window_.find(delimiter_);
      if (at != std::string_view::npos) {
        write(sink, window_.rest().substr(0, at));
        window_.pos += at + delimiter_.size();
        return true;
      }
      size_t keep = delimiter_.size() - 1;
      size_t unused = window_.rest().size();
      if (unused > keep) {
        write(sink, window_.rest().substr(0, unused - keep));
        window_.pos += unused - keep;
      }
      if (!window_.more()) return false;
    }
  }

  void finish(Sink* sink, const std::string& field, const std::string& filename, const std::string& type,
              bool is_file) {
    if (is_file && std::find(uploads_->file_fields.begin(), uploads_->file_fields.end(), field) ==
                       uploads_->file_fields.end())
      uploads_->file_fields.push_back(field);
    switch (sink->kind) {
      case Sink::Kind::Field:
        add_variable(table_, field, sink->text);
        return;
      case Sink::Kind::Discard:
        if (is_file && filename.empty()) add_variable(table_, field, "");  // a file input left empty
        return;
      case Sink::Kind::File:
        break;
    }
    if (fclose(sink->file) != 0) sink->failed = true;
    sink->file = nullptr;
    if (sink->failed) {  // the sink removes its file
      note("upload: cannot write the temporary file for the field \"" + field + "\": it is dropped");
      return;
    }
    std::string shown_type = type.empty() ? "application/octet-stream" : type;
    uploads_->files.push_back({sink->path, false, field, shown_type, sink->size});
    sink->recorded = true;
    add_variable(table_, field, filename);
    add_variable(table_, field + "_type", shown_type);
    add_variable(table_, field + "_size", std::to_string(sink->size));
    add_variable(table_, field + "_tmp", sink->path);
  }

  SymbolTable* table_;
  const MultipartLimits& limits_;
  UploadSet* uploads_;
  std::vector<std::string>* notes_;
  std::string delimiter_;
  Window window_;
  long long skipped_files_ = 0;
};

}  // namespace

void mp_limits_from_env(MultipartLimits* limits) {
  limits->max_body = env_number("QUIB_UPLOAD_MAX_BODY", 100LL * 1024 * 1024);
  limits->max_files = env_number("QUIB_UPLOAD_MAX_FILES", 20);
  limits->max_part_header = env_number("QUIB_UPLOAD_MAX_HEADER", 8192);
  const char* tmp = env_get("QUIB_UPLOAD_TMP");
  if (tmp == nullptr || *tmp == '\0') tmp = env_get("TMPDIR");
  limits->tmp_dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // Absolute, so the paths stay right when handler mode later changes the
  // working directory to the script's.
  char resolved[PATH_MAX];
  if (realpath(limits->tmp_dir.c_str(), resolved) != nullptr) limits->tmp_dir = resolved;
}

void mp_uploads_from_env(UploadSet* uploads) {
  const char* dir = env_get("QUIB_UPLOAD_DIR");
  uploads->keep_dir = dir != nullptr ? dir : "";
  char resolved[PATH_MAX];
  if (!uploads->keep_dir.empty() && realpath(dir, resolved) != nullptr) uploads->keep_dir = resolved;
}

int mp_is_form_data(const char* content_type, std::string* boundary) {
  if (content_type == nullptr) return 0;
  std::string_view value = content_type;
  std::string_view kind = trim(value.substr(0, value.find(';')));
  if (!equal_ignoring_case(kind, "multipart/form-data")) return 0;
  if (!header_parameter(value, "boundary", boundary)) boundary->clear();
  // A boundary is 1 to 70 characters; a longer one is no boundary of this
  // form and would only make the delimiter search dearer.
  if (boundary->size() > 70) boundary->clear();
  return 1;
}

void mp_read_body(SymbolTable* table, FILE* in, long long length, const std::string& boundary,
                  const MultipartLimits& limits, UploadSet* uploads, std::vector<std::string>* notes) {
  if (length <= 0) return;  // no body: nothing to read and nothing wrong
  if (boundary.empty()) {
    notes->push_back("upload: multipart/form-data body without a boundary: ignored");
    return;
  }
  if (length > limits.max_body) {
    notes->push_back("upload: the request body of " + std::to_string(length) + " bytes is over the limit of " +
                     std::to_string(limits.max_body) +
                     " bytes (QUIB_UPLOAD_MAX_BODY): only the parts within the limit are read");
    length = limits.max_body;
  }
  Reader reader(table, in, length, boundary, limits, uploads, notes);
  reader.run();
}

void mp_settle_uploads(SymbolTable* table, const UploadSet& uploads) {
  static constexpr const char* SUFFIXES[] = {"_type", "_size", "_tmp"};
  for (const std::string& field : uploads.file_fields) {
    for (int which = 0; which < 3; ++which) {
      std::string name = field + SUFFIXES[which];
      auto* entry = static_cast<VariableEntry*>(sym_find(table, name.c_str()));
      if (entry != nullptr) {  // whatever the request sent under the name goes
        val_free(&entry->value);
        val_set_null(&entry->value);
      }
      bool replace = entry != nullptr;  // the first recorded value takes the emptied entry
      for (const UploadedFile& f : uploads.files) {
        if (f.field != field) continue;
        std::string text = which == 0 ? f.type : which == 1 ? std::to_string(f.size) : f.tmp_path;
        if (!replace) {
          add_variable(table, name, text);
          continue;
        }
        ScriptValue value = {0, VT_TEXT, {}};
        value.payload.text = text_dup(text.c_str());
        if (value.payload.text == nullptr) value.indicator = -1;
        val_raw_copy(&entry->value, &value);
        replace = false;
      }
    }
  }
}

void mp_remove_uploads(UploadSet* uploads) {
  for (const UploadedFile& f : uploads->files)
    if (!f.kept) unlink(f.tmp_path.c_str());
  uploads->files.clear();
}

}  // namespace quib
