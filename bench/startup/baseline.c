/* The start-up baseline: a C program that writes exactly the page that
 * page.qib renders, so that timing the two shows what quib's own start-up
 * (request decoding, tables, reading and scanning the script) costs on top
 * of starting any process at all. */
#include <stdio.h>

int main(void) {
  fputs("<html><head><title>Start-up</title></head>\n"
        "<body>\n"
        "<p>The answer is 42.</p>\n"
        "</body></html>",
        stdout);
  return 0;
}
