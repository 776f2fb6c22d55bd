/* What proc.qib writes: a running total over 10000 calls of a three-statement
 * procedure, each call writing the total so far and a blank. */
#include <stdio.h>

static int i, total;

static void add(int n) {
  total += n;
  i += 1;
  printf("%d ", total);
}

int main(void) {
  while (i < 10000) add(i);
  return 0;
}
