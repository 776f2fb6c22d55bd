// The start-up environment snapshot (see env.h).
#include "base/env.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace quib {

namespace {

// The server variables read at start-up, besides every QUIB_ name; sorted.
constexpr std::string_view SERVER_NAMES[] = {
    "CONTENT_LENGTH", "CONTENT_TYPE", "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "PATH_INFO", "PATH_TRANSLATED",
    "QUERY_STRING",   "REQUEST_METHOD", "SCRIPT_FILENAME", "TMPDIR",            "quibdebug",
};
constexpr unsigned NAME_COUNT = sizeof SERVER_NAMES / sizeof SERVER_NAMES[0];

// Each of SERVER_NAMES has a bit, and the QUIB_ names one more. For each
// character, the names that have it first (AT_FIRST) and second
// (AT_SECOND): most entries of an environment (HTTP_ headers, PATH, HOME,
// SERVER_ and REMOTE_ variables...) share no name on those two characters,
// and are passed over on two table reads.
constexpr unsigned QUIB_BIT = NAME_COUNT;
static_assert(QUIB_BIT < 16, "a bit for each name and one for the QUIB_ names");
constexpr std::array<uint16_t, 256> names_at(unsigned position, char quib_char) {
  std::array<uint16_t, 256> at{};
  for (unsigned i = 0; i < NAME_COUNT; ++i)
    at[static_cast<unsigned char>(SERVER_NAMES[i][position])] |= static_cast<uint16_t>(1u << i);
  at[static_cast<unsigned char>(quib_char)] |= static_cast<uint16_t>(1u << QUIB_BIT);
  return at;
}
constexpr std::array<uint16_t, 256> AT_FIRST = names_at(0, 'Q');
constexpr std::array<uint16_t, 256> AT_SECOND = names_at(1, 'U');

// The names `text` may be, as bits of SERVER_NAMES (and QUIB_BIT): those
// that agree with its first two characters (the second is read only after
// a first that some name has, so never past the NUL of an empty text).
uint16_t candidates(const char* text) {
  uint16_t first = AT_FIRST[static_cast<unsigned char>(text[0])];
  if (first == 0) return 0;
  return static_cast<uint16_t>(first & AT_SECOND[static_cast<unsigned char>(text[1])]);
}

// Whether `text` (an entry "NAME=value" with end '=', or a name with end
// NUL) names a variable the snapshot keeps.
bool kept(const char* text, char end) {
  uint16_t maybe = candidates(text);
  if (maybe == 0) return false;
  if ((maybe >> QUIB_BIT & 1) != 0 && text[2] == 'I' && text[3] == 'B' && text[4] == '_' && text[5] != end &&
      text[5] != '\0')
    return true;
  for (unsigned n = 0; n < NAME_COUNT; ++n) {
    if ((maybe >> n & 1) == 0) continue;
    std::string_view name = SERVER_NAMES[n];
    size_t i = 2;
    while (i < name.size() && text[i] == name[i]) ++i;  // stops at the text's NUL: no name holds one
    if (i == name.size() && text[i] == end) return true;
  }
  return false;
}

constexpr unsigned SLOTS = 64;

struct Snapshot {
  bool active;
  unsigned count;
  const char* entries[SLOTS];  // "NAME=value", in the environment's order
};

Snapshot snapshot;

}  // namespace

void env_take() {
  snapshot.active = false;
  snapshot.count = 0;
  for (char** e = environ; e && *e; ++e) {
    // Most entries fail on their first two characters, tested here
    // without a call.
    if (candidates(*e) == 0 || !kept(*e, '=')) continue;
    if (snapshot.count == SLOTS) return;  // too many to keep: getenv answers everything
    snapshot.entries[snapshot.count++] = *e;
  }
  snapshot.active = true;
}

void env_drop() { snapshot.active = false; }

const char* env_get(const char* name) {
  if (!snapshot.active || !kept(name, '\0')) return getenv(name);
  for (unsigned i = 0; i < snapshot.count; ++i) {
    const char* entry = snapshot.entries[i];
    size_t k = 0;
    while (name[k] && entry[k] == name[k]) ++k;
    if (!name[k] && entry[k] == '=') return entry + k + 1;
  }
  return nullptr;
}

}  // namespace quib
