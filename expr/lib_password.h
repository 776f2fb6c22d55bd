// Password hashes: yescrypt through the system's libcrypt, linked in
// statically so that a page that never hashes pays nothing at start-up (no
// library to load or relocate).
//
//   {set h = password_hash(pw)}            "$y$j9T$<salt>$<hash>"
//   {if password_verify(pw, h)} ...        constant-time comparison
//   {if password_needs_rehash(h)} ...      made at another cost, or another method
//
// The cost is the operator's: QUIB_PASSWORD_COST, 1 to 11 (libcrypt's
// yescrypt scale; each step doubles time and memory), default 5. A stored
// hash carries its own cost and salt, so hashes of any cost still verify.
#pragma once
#include <cstddef>

namespace quib {

struct RunContext;
struct ScriptValue;

constexpr const char* PASSWORD_COST_ENV = "QUIB_PASSWORD_COST";
constexpr int PASSWORD_COST_DEFAULT = 5;
constexpr int PASSWORD_COST_MIN = 1;
constexpr int PASSWORD_COST_MAX = 11;
// Longer passwords are refused (libcrypt's own limit; a request must not
// choose how long a hash takes).
constexpr size_t PASSWORD_MAX_LENGTH = 511;

// The cost in force: QUIB_PASSWORD_COST when it is a whole number in range,
// else the default.
int pw_cost();
// Hashes `password` with a fresh random salt at `cost`; writes the hash text
// (at most 384 bytes with its NUL) into `out`. False when the password is
// too long, the kernel gives no salt or libcrypt fails.
[[nodiscard]] bool pw_hash(const char* password, int cost, char* out, size_t out_size);
// True when `password` gives `hash`, compared in constant time. False for a
// malformed hash.
[[nodiscard]] bool pw_verify(const char* password, const char* hash);
// True when `hash` was not made by yescrypt at `cost`: the page should store
// a new hash at the next successful sign-in.
[[nodiscard]] bool pw_needs_rehash(const char* hash, int cost);

// The script built-ins: password_hash(p) gives the hash text (null for a
// null or too long password); password_verify(p, h) gives True or False;
// password_needs_rehash(h) gives True or False (True for null).
void lib_password_hash(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_password_verify(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);
void lib_password_needs_rehash(RunContext* ctx, ScriptValue* args, int count, ScriptValue* result);

}  // namespace quib
