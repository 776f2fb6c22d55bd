// Form decoding of CGI pair strings ("a=1&b=2+3&z=%41") into the request
// variable table: '+' to blank, %xx escapes, ".x"/".y" image-button suffixes
// cut, encoded assignments decoded again (at most MAX_NAME_NESTING levels),
// repeated names gathered as arrays.
#include <cstdlib>
#include <cstring>

#include "driver/request.h"
#include "base/ctype.h"
#include "text/source.h"
#include "text/symbols.h"

namespace quib {

int req_hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %xx in place; a '%' not followed by two hex digits stays, and a
// decoded '%' is not decoded again.
char* req_unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in;) {
    int hi, lo;
    if (in[0] == '%' && (hi = req_hex_digit(static_cast<unsigned char>(in[1]))) >= 0 &&
        (lo = req_hex_digit(static_cast<unsigned char>(in[2]))) >= 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return text;
}

static void store_pair(SymbolTable* table, const char* name, const char* value_text) {
  ScriptValue value{};
  value.type = VT_TEXT;
  value.payload.text = text_dup(value_text);
  value.indicator = value.payload.text ? 0 : -1;  // a copy that fails leaves a null text

  if (auto* entry = static_cast<VariableEntry*>(sym_find(table, name))) {
    val_append(&entry->value, &value);
    return;
  }
  auto* entry = static_cast<VariableEntry*>(sym_insert(table, name));
  if (!entry) {
    val_free(&value);
    return;
  }
  entry->flags = 0;
  entry->value = value;
}

// Decodes one pair string at nesting `depth`; `text` is modified in place. A
// name that decodes to an assignment is decoded again as a pair string, one
// level deeper. Each level reads only its own pair's name, so a level costs
// time linear in the bytes of the request, and the levels are capped at
// MAX_NAME_NESTING: a request of any size costs at most that many linear
// passes (uncapped, a text nested k levels deep costs about k cubed).
static void parse_pairs(SymbolTable* table, char* text, int depth, RequestNotes* notes) {
  char* pos = text;
  while (*pos) {
    char* pair = pos;
    char* amp = strchr(pos, '&');
    if (amp) {
      *amp = '\0';
      pos = amp + 1;
    } else {
      pos += strlen(pos);
    }
    for (char* c = pair; *c; ++c)
      if (*c == '+') *c = ' ';
    char* eq = strchr(pair, '=');
    if (!eq) continue;  // a pair without '=' (or an empty pair) adds nothing
    *eq = '\0';
    char* name = pair;
    char* value = eq + 1;
    size_t name_length = strlen(name);
    if (name_length > 2 && name[name_length - 2] == '.' &&
        (name[name_length - 1] == 'x' || name[name_length - 1] == 'y'))
      name[name_length - 2] = '\0';
    req_unescape(name);
    if (strchr(name, '=')) {
      // An encoded assignment in the name ("page%3Dnext.qib=Go"): the name
      // is decoded again as a pair string and this pair's value is dropped.
      if (depth < MAX_NAME_NESTING) parse_pairs(table, name, depth + 1, notes);
      else if (notes) notes->nesting_dropped++;
      continue;
    }
    req_unescape(value);
    store_pair(table, name, value);
  }
}

void req_parse_pairs(SymbolTable* table, char* text, RequestNotes* notes) {
  if (!table || !text) return;
  parse_pairs(table, text, 0, notes);
}

// A script named by the request must stay below the working directory: no
// absolute name and no ".." segment.
bool req_script_name_safe(const char* name) {
  if (!name || name[0] == '/') return false;
  const char* segment = name;
  for (;;) {
    const char* slash = strchr(segment, '/');
    size_t length = slash ? static_cast<size_t>(slash - segment) : strlen(segment);
    if (length == 2 && segment[0] == '.' && segment[1] == '.') return false;
    if (!slash) return true;
    segment = slash + 1;
  }
}

}  // namespace quib
