/* The cost of one database login through ODBC, as a page pays it today:
 * SQLDriverConnect with the given connect string, then SQLDisconnect, RUNS
 * times in a row after one untimed warm-up. Prints the mean and the median
 * time of a login; this is what keeping connections across requests saves.
 *
 *   fastcgi_connect CONNECT-STRING [RUNS]     (RUNS: 200 by default) */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "../now_us.h"

static int login(SQLHENV env, const char* connect) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 0;
  int ok = SQL_SUCCEEDED(
      SQLDriverConnect(dbc, NULL, (SQLCHAR*)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
  if (ok) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return ok;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: fastcgi_connect CONNECT-STRING [RUNS]\n");
    return 2;
  }
  long runs = argc == 3 ? strtol(argv[2], NULL, 10) : 200;
  if (runs < 1 || runs > 100000) runs = 200;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!login(env, argv[1])) {
    fprintf(stderr, "fastcgi_connect: the login failed\n");
    return 1;
  }
  double* took = malloc((size_t)runs * sizeof *took);
  if (!took) return 1;
  double total = 0;
  for (long i = 0; i < runs; i++) {
    double start = now_us();
    if (!login(env, argv[1])) {
      fprintf(stderr, "fastcgi_connect: login %ld failed\n", i + 1);
      return 1;
    }
    took[i] = now_us() - start;
    total += took[i];
  }
  qsort(took, (size_t)runs, sizeof *took, by_value);
  printf("logins=%ld mean_us=%.0f median_us=%.0f\n", runs, total / (double)runs, took[runs / 2]);
  free(took);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
