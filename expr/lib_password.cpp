// Password hashing with yescrypt (see lib_password.h).
#include "expr/lib_password.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "expr/lib_args.h"
#include "expr/lib_random.h"
#include "values/value.h"

namespace quib {

namespace {

constexpr const char* METHOD = "$y$";
constexpr size_t SALT_BYTES = 16;
// The limit leaves out the closing NUL, hence strictly less than libcrypt's buffer size.
static_assert(PASSWORD_MAX_LENGTH < CRYPT_MAX_PASSPHRASE_SIZE);

// libcrypt's work area is 32 KiB: taken from the heap and wiped after use,
// since it holds state derived from the password.
struct CryptArea {
  crypt_data data;
};
// Wipes before freeing, on every return path of the owner. explicit_bzero is used because a plain
// memset just before free may be optimised away.
struct CryptAreaFree {
  void operator()(CryptArea* a) const {
    explicit_bzero(a, sizeof *a);
    free(a);
  }
};
using CryptAreaOwner = std::unique_ptr<CryptArea, CryptAreaFree>;

// The memory comes from calloc to match the free in the deleter. The owner is empty when the
// allocation fails, so callers test it before use.
CryptAreaOwner new_area() { return CryptAreaOwner(static_cast<CryptArea*>(calloc(1, sizeof(CryptArea)))); }

// The setting "$y$PARAMS$SALT" for `cost`, with a salt from the kernel.
bool make_setting(int cost, char* out, size_t size) {
  uint8_t salt[SALT_BYTES];
  if (!rnd_bytes(salt, sizeof salt)) return false;
  bool ok = crypt_gensalt_rn(METHOD, static_cast<unsigned long>(cost), reinterpret_cast<const char*>(salt),
                             sizeof salt, out, static_cast<int>(size)) != nullptr;
  // The salt is wiped whether or not the setting was made, which is why the outcome is kept in
  // `ok` first.
  explicit_bzero(salt, sizeof salt);
  return ok;
}

// The parameter field of a "$y$PARAMS$..." text: its start and length.
bool params_of(const char* text, const char** start, size_t* length) {
  if (strncmp(text, METHOD, 3) != 0) return false;
  const char* p = text + 3;
  const char* end = strchr(p, '$');
  if (!end || end == p) return false;
  *start = p;
  *length = static_cast<size_t>(end - p);
  return true;
}

}  // namespace

int pw_cost() {
  const char* v = getenv(PASSWORD_COST_ENV);
  if (!v || !*v) return PASSWORD_COST_DEFAULT;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  // Trailing characters refuse the whole number, and a value out of range is not clamped: "7x" and
  // "12" both give the default 5.
  if (*end != '\0' || n < PASSWORD_COST_MIN || n > PASSWORD_COST_MAX) return PASSWORD_COST_DEFAULT;
  return static_cast<int>(n);
}

bool pw_hash(const char* password, int cost, char* out, size_t out_size) {
  if (!password || strlen(password) > PASSWORD_MAX_LENGTH) return false;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!make_setting(cost, setting, sizeof setting)) return false;
  CryptAreaOwner area = new_area();
  if (!area) return false;
  // The returned text lies inside the work area, so it is copied out before the area is wiped on
  // return.
  const char* hash = crypt_rn(password, setting, &area->data, sizeof area->data);
  if (!hash || hash[0] == '*' || strlen(hash) + 1 > out_size) return false;
  memcpy(out, hash, strlen(hash) + 1);
  return true;
}

bool pw_verify(const char* password, const char* hash) {
  if (!password || !hash || strlen(password) > PASSWORD_MAX_LENGTH) return false;
  // Only yescrypt hashes are accepted: an old method's text (plain DES, MD5)
  // stored by mistake must not verify through a weak algorithm.
  const char* params;
  size_t length;
  // Only the shape is tested here; the field itself is not used.
  if (!params_of(hash, &params, &length)) return false;
  CryptAreaOwner area = new_area();
  if (!area) return false;
  // The stored hash serves as the setting: libcrypt takes the parameters and the salt from its
  // front, so the same password gives the same full text.
  const char* computed = crypt_rn(password, hash, &area->data, sizeof area->data);
  if (!computed || computed[0] == '*') return false;
  return rnd_equal(computed, hash);
}

bool pw_needs_rehash(const char* hash, int cost) {
  const char* have;
  size_t have_length;
  if (!hash || !params_of(hash, &have, &have_length)) return true;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* want;
  size_t want_length;
  // A throwaway setting shows which parameters `cost` stands for; its salt is not used. When it
  // can't be made the answer is false, so a failure asks for no new hash.
  if (!make_setting(cost, setting, sizeof setting) || !params_of(setting, &want, &want_length)) return false;
  // Equal lengths are checked first, which keeps memcmp inside both fields.
  return have_length != want_length || memcmp(have, want, have_length) != 0;
}

void lib_password_hash(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* password = lib_arg_text(ctx, &args[0]);
  char hash[CRYPT_OUTPUT_SIZE];
  if (password && pw_hash(password, pw_cost(), hash, sizeof hash)) lib_set_text(result, hash);
}

void lib_password_verify(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  const char* password = lib_arg_text(ctx, &args[0]);
  const char* hash = lib_arg_text(ctx, &args[1]);
  // Null arguments are passed on, and pw_verify turns them into False rather than null.
  lib_set_bool(result, pw_verify(password, hash));
}

void lib_password_needs_rehash(RunContext* ctx, ScriptValue* args, int, ScriptValue* result) {
  lib_set_bool(result, pw_needs_rehash(lib_arg_text(ctx, &args[0]), pw_cost()));
}

}  // namespace quib
