// Fuzz target: the FastCGI record layer. The input is the byte stream a web
// server sends on a connection; it is walked record by record as the
// connection does (header, then content and padding, all within the input),
// with BEGIN_REQUEST bodies decoded and the name-value pairs of each PARAMS
// stream and GET_VALUES body decoded. Besides reading nothing outside the
// input: pairs that decode encode again to no more bytes and decode back to
// the same pairs, and the STDIN data written out as a stream of records
// reads back whole in well-formed records.
#include <cassert>
#include <string>
#include <string_view>
#include <vector>

#include "base/mem.h"
#include "driver/fcgi_record.h"

using namespace quib;

namespace {

// Pairs decoded from `data` (when it decodes) encode and decode again to
// the same pairs; the encoding is the shortest, so it is never longer.
void check_pairs(std::string_view data) {
  std::vector<FcgiPair> pairs;
  if (!fcgi_decode_pairs(data, &pairs)) return;
  std::string again;
  for (const FcgiPair& p : pairs) fcgi_append_pair(&again, p.name, p.value);
  assert(again.size() <= data.size());
  std::vector<FcgiPair> back;
  bool ok = fcgi_decode_pairs(again, &back);
  assert(ok && back.size() == pairs.size());
  for (size_t i = 0; i < back.size(); ++i) assert(back[i].name == pairs[i].name && back[i].value == pairs[i].value);
  (void)ok;
}

// `data` written as a stream of STDOUT records reads back as the same bytes,
// every record whole and padded to a multiple of 8.
void check_stream(std::string_view data) {
  std::string out;
  fcgi_append_stream(&out, FCGI_STDOUT, 1, data);
  std::string back;
  size_t pos = 0, records = 0;
  while (pos < out.size()) {
    assert(out.size() - pos >= FCGI_HEADER_LEN);
    FcgiHeader h = fcgi_decode_header(reinterpret_cast<const uint8_t*>(out.data() + pos));
    assert(h.version == FCGI_VERSION_1 && h.type == FCGI_STDOUT && h.request_id == 1);
    size_t total = FCGI_HEADER_LEN + h.content_length + h.padding_length;
    assert(total % 8 == 0 && total <= out.size() - pos);
    back.append(out, pos + FCGI_HEADER_LEN, h.content_length);
    pos += total;
    ++records;
  }
  assert(back == data && records >= 1);
  (void)records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string params, body;
  size_t pos = 0;
  while (size - pos >= FCGI_HEADER_LEN) {
    FcgiHeader h = fcgi_decode_header(data + pos);
    pos += FCGI_HEADER_LEN;
    if (h.version != FCGI_VERSION_1) break;
    size_t total = static_cast<size_t>(h.content_length) + h.padding_length;
    if (total > size - pos) break;  // the connection would wait, then drop it
    std::string_view content(reinterpret_cast<const char*>(data + pos), h.content_length);
    pos += total;
    if (h.type == FCGI_BEGIN_REQUEST) {
      uint16_t role = 0;
      uint8_t flags = 0;
      bool ok = fcgi_decode_begin(content, &role, &flags);
      assert(ok == (content.size() >= 8));
      (void)ok;
    } else if (h.type == FCGI_GET_VALUES) {
      check_pairs(content);
    } else if (h.type == FCGI_PARAMS) {
      if (content.empty()) {
        check_pairs(params);
        params.clear();
      } else if (params.size() + content.size() <= 1 << 20) {
        params += content;
      }
    } else if (h.type == FCGI_STDIN) {
      body += content;
    }
  }
  check_pairs(params);
  check_stream(body);
  mem_reset(0);
  return 0;
}
