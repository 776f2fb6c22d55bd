// The FastCGI record layer: headers, padding, stream splitting, BEGIN and
// END bodies and name-value pairs. Lengths are checked before every read.
#include "driver/fcgi_record.h"

namespace quib {

// Converts between raw bytes and FastCGI records, holding no state between calls. On the way out,
// streams are cut into records, and each record gets a header, its content and zero padding
// appended to a caller's string; END_REQUEST is written into a fixed buffer instead. On the way
// in, the header decoder trusts its caller for eight readable bytes, while the body and pair
// decoders take a sized view and return false when it is too short. Both pair decoders share one
// walker and differ only in whether they copy the bytes.
FcgiHeader fcgi_decode_header(const uint8_t* b) {
  FcgiHeader h;
  h.version = b[0];
  h.type = b[1];
  h.request_id = static_cast<uint16_t>(b[2] << 8 | b[3]);
  h.content_length = static_cast<uint16_t>(b[4] << 8 | b[5]);
  h.padding_length = b[6];
  return h;
}

void fcgi_encode_header(uint8_t* out, uint8_t type, uint16_t request_id, uint16_t content_length,
                        uint8_t padding_length) {
  out[0] = FCGI_VERSION_1;
  out[1] = type;
  out[2] = static_cast<uint8_t>(request_id >> 8);
  out[3] = static_cast<uint8_t>(request_id & 0xff);
  out[4] = static_cast<uint8_t>(content_length >> 8);
  out[5] = static_cast<uint8_t>(content_length & 0xff);
  out[6] = padding_length;
  out[7] = 0;
}

void fcgi_append_record(std::string* out, uint8_t type, uint16_t request_id, std::string_view content) {
  size_t length = content.size();
  // The outer modulo turns 8 into 0 for aligned content: length 13 gives 3, length 16 gives 0.
  uint8_t padding = static_cast<uint8_t>((8 - length % 8) % 8);
  uint8_t header[FCGI_HEADER_LEN];
  fcgi_encode_header(header, type, request_id, static_cast<uint16_t>(length), padding);
  out->append(reinterpret_cast<const char*>(header), sizeof header);
  out->append(content.data(), length);
  out->append(padding, '\0');
}

void fcgi_append_stream(std::string* out, uint8_t type, uint16_t request_id, std::string_view data) {
  // The loop below would emit nothing for empty data, so the closing record needs its own branch.
  // Non-empty data never closes the stream; that takes a separate call with empty data.
  if (data.empty()) {
    fcgi_append_record(out, type, request_id, {});
    return;
  }
  // 70001 bytes become records of 65528 and 4473, the second with 7 bytes of padding.
  while (!data.empty()) {
    // A multiple of 8 below the limit, so that full records need no padding.
    size_t piece = data.size() < 65528 ? data.size() : 65528;
    fcgi_append_record(out, type, request_id, data.substr(0, piece));
    data.remove_prefix(piece);
  }
}

void fcgi_encode_end_request(uint8_t* out, uint16_t request_id, uint32_t app_status, uint8_t protocol_status) {
  fcgi_encode_header(out, FCGI_END_REQUEST, request_id, 8, 0);
  uint8_t* body = out + FCGI_HEADER_LEN;
  body[0] = static_cast<uint8_t>(app_status >> 24);
  body[1] = static_cast<uint8_t>(app_status >> 16);
  body[2] = static_cast<uint8_t>(app_status >> 8);
  body[3] = static_cast<uint8_t>(app_status);
  body[4] = protocol_status;
  body[5] = body[6] = body[7] = 0;
}

bool fcgi_decode_begin(std::string_view body, uint16_t* role, uint8_t* flags) {
  // On false, role and flags are left unset; bytes after the third are not interpreted.
  if (body.size() < 8) return false;
  *role = static_cast<uint16_t>(static_cast<uint8_t>(body[0]) << 8 | static_cast<uint8_t>(body[1]));
  *flags = static_cast<uint8_t>(body[2]);
  return true;
}

// One length of a pair: one byte below 128, else four with the top bit set.
static bool read_length(std::string_view data, size_t* pos, size_t* length) {
  if (*pos >= data.size()) return false;
  // Plain char may be signed, so without the cast a byte of 0x80 or more could sign-extend and
  // spoil the length.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  if ((byte(*pos) & 0x80) == 0) {
    *length = byte(*pos);
    *pos += 1;
    return true;
  }
  // pos is below the size here, so the subtraction cannot wrap. Bytes 80 00 01 2C give 300 once
  // the top bit is masked off.
  if (data.size() - *pos < 4) return false;
  *length = (static_cast<size_t>(byte(*pos) & 0x7f) << 24) | (static_cast<size_t>(byte(*pos + 1)) << 16) |
            (static_cast<size_t>(byte(*pos + 2)) << 8) | byte(*pos + 3);
  *pos += 4;
  return true;
}

// Calls each(name, value) for every pair of `data`; false at a length that
// runs past the end (the pairs before it were given).
template <typename Each>
static bool walk_pairs(std::string_view data, Each each) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t name_length = 0, value_length = 0;
    // Both lengths come before the name, and each call advances pos, so their order matters.
    if (!read_length(data, &pos, &name_length) || !read_length(data, &pos, &value_length)) return false;
    // Compares by subtracting from what is left, because adding two large lengths to pos could
    // overflow. With 8 bytes left, name 5 and value 4 fail, as 4 > 3.
    if (name_length > data.size() - pos || value_length > data.size() - pos - name_length) return false;
    each(data.substr(pos, name_length), data.substr(pos + name_length, value_length));
    pos += name_length + value_length;
  }
  return true;
}

bool fcgi_decode_pairs(std::string_view data, std::vector<FcgiPair>* pairs) {
  return walk_pairs(data, [&](std::string_view name, std::string_view value) {
    pairs->push_back(FcgiPair{std::string(name), std::string(value)});
  });
}

bool fcgi_decode_pair_views(std::string_view data, std::vector<FcgiPairView>* pairs) {
  return walk_pairs(data, [&](std::string_view name, std::string_view value) {
    pairs->push_back(FcgiPairView{name, value});
  });
}

static void append_length(std::string* out, size_t length) {
  if (length < 128) {
    out->push_back(static_cast<char>(length));
    return;
  }
  // Only 31 bits of the length fit beside the marker bit; 300 is written as 80 00 01 2C.
  out->push_back(static_cast<char>(0x80 | ((length >> 24) & 0x7f)));
  out->push_back(static_cast<char>((length >> 16) & 0xff));
  out->push_back(static_cast<char>((length >> 8) & 0xff));
  out->push_back(static_cast<char>(length & 0xff));
}

void fcgi_append_pair(std::string* out, std::string_view name, std::string_view value) {
  append_length(out, name.size());
  append_length(out, value.size());
  out->append(name);
  out->append(value);
}

}  // namespace quib
