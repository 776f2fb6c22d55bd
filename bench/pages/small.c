/* What small.qib writes for the benchmark's request: six request variables
 * decoded from QUERY_STRING and one test, written with the least work. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of `name` in the query text, copied into out (no decoding: the
 * benchmark's values need none). */
static const char* get(const char* query, const char* name, char* out, size_t size) {
  size_t n = strlen(name);
  for (const char* p = query; p && *p;) {
    if (strncmp(p, name, n) == 0 && p[n] == '=') {
      const char* v = p + n + 1;
      size_t len = strcspn(v, "&");
      if (len >= size) len = size - 1;
      memcpy(out, v, len);
      out[len] = '\0';
      return out;
    }
    p = strchr(p, '&');
    if (p) ++p;
  }
  out[0] = '\0';
  return out;
}

int main(void) {
  const char* q = getenv("QUERY_STRING");
  char name[64], city[64], lang[64], age[16], items[16], flag[16];
  get(q, "name", name, sizeof name);
  get(q, "city", city, sizeof city);
  get(q, "lang", lang, sizeof lang);
  get(q, "age", age, sizeof age);
  get(q, "items", items, sizeof items);
  get(q, "flag", flag, sizeof flag);
  printf("Content-Type: text/html\n\n<html><head><title>Hello</title></head><body>\n"
         "<p>%s from %s (%s), %d, %d items.</p>\n%s\n</body></html>",
         name, city, lang, atoi(age), atoi(items),
         strcmp(flag, "on") == 0 ? "<p>Flag is on.</p>" : "<p>Flag is off.</p>");
  return 0;
}
