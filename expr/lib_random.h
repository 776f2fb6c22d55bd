// Random bytes from the kernel and the texts made of them: tokens safe in
// URLs, cookies and form fields (base64url without padding), and the
// constant-time comparison that checks a token or a hash.
//
//   {set id = random_token(16)}   22 characters of A-Z a-z 0-9 - _
//
// The bytes come from getrandom(2), which blocks only until the kernel's
// pool is first seeded and never hands out predictable bytes afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quib {

struct RunContext;
struct ScriptValue;

// The largest token random_token makes, in bytes of randomness (8 KiB of
// text): far beyond any id, small enough that a script cannot ask for a
// huge block.
constexpr int32_t RANDOM_TOKEN_MAX_BYTES = 6144;
constexpr int32_t RANDOM_TOKEN_DEFAULT_BYTES = 16;

// Fills `out` with `size` bytes from the kernel. False (errno set) only when
// the kernel refuses (no getrandom, or an error other than an interruption).
[[nodiscard]] bool rnd_bytes(uint8_t* out, size_t size);

// The length of the base64url text (no padding) of `size` bytes.
constexpr size_t rnd_text_length(size_t size) { return (size * 4 + 2) / 3; }

// Writes the base64url text of `data` (no padding) and a NUL to `out`, which
// holds at least rnd_text_length(size) + 1 bytes.
void rnd_encode(const uint8_t* data, size_t size, char* out);

// A token of `size` random bytes as base64url text into `out` (at least
// rnd_text_length(size) + 1 bytes). False when the kernel gave no bytes.
[[nodiscard]] bool rnd_token(size_t size, char* out);

// True when the two texts are equal, in a time that depends on their
// lengths only, never on where they first differ. Null texts are unequal
// to everything.
[[nodiscard]] bool rnd_equal(const char* a, const char* b);

// random_token([n]): n random bytes (default 16, 1 to RANDOM_TOKEN_MAX_BYTES)
// as base64url text; null for any other n or when the kernel fails.
void lib_random_token(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
