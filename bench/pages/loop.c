/* What loop.qib writes, with the least work: the numbers 1 to 20000, each
 * followed by a blank. */
#include <stdio.h>

int main(void) {
  for (int i = 1; i <= 20000; ++i) printf("%d ", i);
  return 0;
}
