// The start-up environment snapshot (see env.h).
#include "base/env.h"

#include <array>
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

// For each first character, 1 + the index of the first of SERVER_NAMES that
// starts with it (0: none). Most entries of an environment (HTTP_ headers,
// PATH, HOME...) are passed over on one test.
constexpr std::array<unsigned char, 256> FIRST = [] {
  std::array<unsigned char, 256> first{};
  for (unsigned i = NAME_COUNT; i-- > 0;) first[static_cast<unsigned char>(SERVER_NAMES[i][0])] = static_cast<unsigned char>(i + 1);
  return first;
}();

static_assert(FIRST['Q'] != 0, "QUIB_ names pass the first test of env_take");

// Whether `text` (an entry "NAME=value" with end '=', or a name with end
// NUL) names a variable the snapshot keeps.
bool kept(const char* text, char end) {
  if (text[0] == 'Q' && text[1] == 'U' && text[2] == 'I' && text[3] == 'B' && text[4] == '_' && text[5] != end &&
      text[5] != '\0')
    return true;
  unsigned at = FIRST[static_cast<unsigned char>(text[0])];
  if (at == 0) return false;
  for (unsigned n = at - 1; n < NAME_COUNT && SERVER_NAMES[n][0] == text[0]; ++n) {
    std::string_view name = SERVER_NAMES[n];
    size_t i = 1;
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
    // Most entries fail on their first character, tested here without a
    // call (QUIB_ names start with the Q of QUERY_STRING).
    if (FIRST[static_cast<unsigned char>(**e)] == 0 || !kept(*e, '=')) continue;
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
