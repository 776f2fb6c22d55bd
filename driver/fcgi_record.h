// The FastCGI record layer: the 8-byte record header, the bodies of the
// management and request records, and name-value pairs. Pure functions over
// byte buffers, so the parsing can be tested and fuzzed without a socket.
//
// Every decoder checks lengths against the bytes it is given and returns a
// status: a record or pair that does not fit is malformed, never read past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

constexpr uint8_t FCGI_VERSION_1 = 1;
constexpr size_t FCGI_HEADER_LEN = 8;
constexpr size_t FCGI_MAX_CONTENT = 65535;

// Record types.
constexpr uint8_t FCGI_BEGIN_REQUEST = 1;
constexpr uint8_t FCGI_ABORT_REQUEST = 2;
constexpr uint8_t FCGI_END_REQUEST = 3;
constexpr uint8_t FCGI_PARAMS = 4;
constexpr uint8_t FCGI_STDIN = 5;
constexpr uint8_t FCGI_STDOUT = 6;
constexpr uint8_t FCGI_STDERR = 7;
constexpr uint8_t FCGI_DATA = 8;
constexpr uint8_t FCGI_GET_VALUES = 9;
constexpr uint8_t FCGI_GET_VALUES_RESULT = 10;
constexpr uint8_t FCGI_UNKNOWN_TYPE = 11;

// Roles, the keep-connection flag and the protocol statuses of END_REQUEST.
constexpr uint16_t FCGI_RESPONDER = 1;
constexpr uint8_t FCGI_KEEP_CONN = 1;
constexpr uint8_t FCGI_REQUEST_COMPLETE = 0;
constexpr uint8_t FCGI_CANT_MPX_CONN = 1;
constexpr uint8_t FCGI_OVERLOADED = 2;
constexpr uint8_t FCGI_UNKNOWN_ROLE = 3;

struct FcgiHeader {
  uint8_t version;
  uint8_t type;
  uint16_t request_id;
  uint16_t content_length;
  uint8_t padding_length;
};

struct FcgiPair {
  std::string name;
  std::string value;
};

// A pair as views into the bytes it was decoded from.
struct FcgiPairView {
  std::string_view name;
  std::string_view value;
};

// Reads a header from exactly FCGI_HEADER_LEN bytes.
FcgiHeader fcgi_decode_header(const uint8_t* bytes);
// Writes a header into exactly FCGI_HEADER_LEN bytes.
void fcgi_encode_header(uint8_t* out, uint8_t type, uint16_t request_id, uint16_t content_length,
                        uint8_t padding_length);
// Appends one record (header, content, padding to a multiple of 8) to out.
// content.size() must be at most FCGI_MAX_CONTENT.
void fcgi_append_record(std::string* out, uint8_t type, uint16_t request_id, std::string_view content);
// Appends `data` as as many records of `type` as it takes; an empty `data`
// appends the empty record that ends a stream.
void fcgi_append_stream(std::string* out, uint8_t type, uint16_t request_id, std::string_view data);
// A whole END_REQUEST record (header and body) into exactly
// FCGI_END_RECORD_LEN bytes. Allocates nothing: it ends requests whose
// memory ran out.
constexpr size_t FCGI_END_RECORD_LEN = 16;
void fcgi_encode_end_request(uint8_t* out, uint16_t request_id, uint32_t app_status, uint8_t protocol_status);

// BEGIN_REQUEST body: role and flags; false when the body is shorter than 8.
[[nodiscard]] bool fcgi_decode_begin(std::string_view body, uint16_t* role, uint8_t* flags);

// Decodes the name-value pairs of a PARAMS stream or GET_VALUES body,
// appending them to `pairs`. False when a length runs past the end (the
// pairs before it are kept). Lengths of 128 and more take four bytes.
[[nodiscard]] bool fcgi_decode_pairs(std::string_view data, std::vector<FcgiPair>* pairs);
// The same as views into `data`, which must outlive them: decoding a
// request's parameters copies nothing.
[[nodiscard]] bool fcgi_decode_pair_views(std::string_view data, std::vector<FcgiPairView>* pairs);
// Appends one name-value pair in the same encoding.
void fcgi_append_pair(std::string* out, std::string_view name, std::string_view value);

}  // namespace quib
