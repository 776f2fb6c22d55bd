// The files a request uploaded: each one's private temporary file, and
// whether the script kept it. The entry fills the set while it reads a
// multipart/form-data body (driver/multipart.h), the run context reaches it
// through the operator settings, the keep_upload statement moves a file
// out of it, and the entry removes every file not kept at the end of the run.
#pragma once
#include <string>
#include <vector>

namespace quib {

struct UploadedFile {
  std::string tmp_path;  // the private temporary file (mode 0600)
  bool kept;             // moved away by keep_upload: nothing left to remove
  std::string field;     // the form field it came in
  std::string type;      // its content type as the request variable gives it
  long long size;        // its size in bytes
};

struct UploadSet {
  std::vector<UploadedFile> files;
  std::vector<std::string> file_fields;  // every field sent as a file part, with or without a file
  std::string keep_dir;  // QUIB_UPLOAD_DIR: where keep_upload may move files; empty: nowhere
};

}  // namespace quib
