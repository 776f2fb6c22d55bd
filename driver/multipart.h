// multipart/form-data request bodies (form uploads), read as they arrive on
// standard input: each field becomes a request variable as an urlencoded
// pair would, each file is streamed into a private temporary file and never
// held whole in memory. The entry calls mp_read_body instead of decoding the
// body as pairs when the content type is multipart/form-data, and
// mp_remove_uploads at the end of the run.
//
// For a file field `f` the request variables are
//   f       the file name the client sent (data, never a path to trust)
//   f_type  its content type (application/octet-stream when none was sent)
//   f_size  its size in bytes, as decimal text
//   f_tmp   the temporary file's path; keep_upload moves it (interp/upload.cpp)
// A file field sent without a file (an empty file name) gives only f = "".
//
// Operator limits, from the environment:
//   QUIB_UPLOAD_MAX_BODY=BYTES    body bytes read (default 104857600, 100 MiB)
//   QUIB_UPLOAD_MAX_FILES=N       files stored (default 20); later ones skipped
//   QUIB_UPLOAD_MAX_HEADER=BYTES  header block of one part (default 8192)
//   QUIB_UPLOAD_TMP=DIR           temporary files (default TMPDIR, else /tmp)
//   QUIB_UPLOAD_DIR=DIR           where keep_upload may move files (default: nowhere)
// Every limit hit and every malformed body (no boundary, a part without
// headers or name, a body cut short) adds one line to `notes`, which the
// entry writes to the debug log and to standard error; what was read before
// the problem stays.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "base/uploads.h"

namespace quib {

struct SymbolTable;

struct MultipartLimits {
  long long max_body;
  long long max_files;
  long long max_part_header;
  std::string tmp_dir;
};

void mp_limits_from_env(MultipartLimits* limits);
// Sets where keep_upload may store files (QUIB_UPLOAD_DIR, made absolute).
void mp_uploads_from_env(UploadSet* uploads);

// 1 when `content_type` is multipart/form-data (any case, parameters after
// it); `boundary` then holds its boundary parameter, empty when it has none.
// 0 for any other content type or none.
[[nodiscard]] int mp_is_form_data(const char* content_type, std::string* boundary);

// Reads the body (`length` bytes announced, at most limits.max_body read)
// from `in`. Fields and files go into `table` and `uploads`; problems into
// `notes`, one line each without the line feed.
void mp_read_body(SymbolTable* table, FILE* in, long long length, const std::string& boundary,
                  const MultipartLimits& limits, UploadSet* uploads, std::vector<std::string>* notes);

// Makes the variables `f_type`, `f_size` and `f_tmp` of every field `f` sent
// as a file part say only what the reader recorded: a value the request sent
// under one of those names itself (a field before the file, a query pair) is
// dropped, so a script never takes a path or size the client chose for its
// upload's. Called once the whole request is decoded.
void mp_settle_uploads(SymbolTable* table, const UploadSet& uploads);

// Removes every temporary file the script did not keep.
void mp_remove_uploads(UploadSet* uploads);

}  // namespace quib
