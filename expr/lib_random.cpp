// Random tokens from the kernel (see lib_random.h).
#include "expr/lib_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "expr/lib_args.h"
#include "values/value.h"

namespace quib {

bool rnd_bytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Reads of more than 256 bytes may be cut short by a signal: go on.
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

void rnd_encode(const uint8_t* data, size_t size, char* out) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  size_t i = 0;
  char* o = out;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *o++ = ALPHABET[(n >> 18) & 63];
    *o++ = ALPHABET[(n >> 12) & 63];
    *o++ = ALPHABET[(n >> 6) & 63];
    *o++ = ALPHABET[n & 63];
  }
  if (size - i == 1) {  // 8 bits: two characters
    uint32_t n = uint32_t{data[i]} << 16;
    *o++ = ALPHABET[(n >> 18) & 63];
    *o++ = ALPHABET[(n >> 12) & 63];
  } else if (size - i == 2) {  // 16 bits: three characters
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *o++ = ALPHABET[(n >> 18) & 63];
    *o++ = ALPHABET[(n >> 12) & 63];
    *o++ = ALPHABET[(n >> 6) & 63];
  }
  *o = '\0';
}

bool rnd_token(size_t size, char* out) {
  uint8_t stack[256];
  uint8_t* bytes = size <= sizeof stack ? stack : static_cast<uint8_t*>(malloc(size));
  if (!bytes) return false;
  bool ok = rnd_bytes(bytes, size);
  if (ok) rnd_encode(bytes, size, out);
  explicit_bzero(bytes, size);  // the raw bytes are the secret: not left on the stack or heap
  if (bytes != stack) free(bytes);
  return ok;
}

bool rnd_equal(const char* a, const char* b) {
  if (!a || !b) return false;
  size_t la = strlen(a), lb = strlen(b);
  // Every byte of `a` is visited whatever `b` holds; a length mismatch only
  // tells the length, which a token's shape makes public anyway.
  unsigned diff = la == lb ? 0u : 1u;
  for (size_t i = 0; i < la; ++i) {
    unsigned char cb = lb == 0 ? 0 : static_cast<unsigned char>(b[i < lb ? i : lb - 1]);
    diff |= static_cast<unsigned char>(a[i]) ^ cb;
  }
  return diff == 0;
}

void lib_random_token(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result) {
  int64_t size = RANDOM_TOKEN_DEFAULT_BYTES;
  if (count > 0 && !lib_arg_int(ctx, &args[0], &size)) return;  // null: only a whole number says how many
  if (size < 1 || size > RANDOM_TOKEN_MAX_BYTES) return;
  char* text = static_cast<char*>(malloc(rnd_text_length(static_cast<size_t>(size)) + 1));
  if (!text) return;
  if (!rnd_token(static_cast<size_t>(size), text)) {
    free(text);
    return;
  }
  result->type = VT_TEXT;
  result->indicator = 0;
  result->payload.text = text;
}

}  // namespace quib
