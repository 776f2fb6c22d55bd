# The throwaway PostgreSQL server as the CTest fixture "pg": pg_start brings
# it up on 127.0.0.1 (tests/db/pg.sh writes DIR/env and DIR/odbc), pg_stop
# takes it down and removes its data. Tests that need it declare
# FIXTURES_REQUIRED pg.
#
# The database unit tests always run on SQLite as discovered tests; the test
# db_tests_pg runs them once more on this server, the executable finding the
# server through QUIB_PG_DIR.
set(QUIB_PG_DIR ${CMAKE_BINARY_DIR}/pg)

add_test(NAME pg_start COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/pg.sh start ${QUIB_PG_DIR})
set_tests_properties(pg_start PROPERTIES FIXTURES_SETUP pg LABELS db TIMEOUT 120)

add_test(NAME pg_stop COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/pg.sh stop ${QUIB_PG_DIR})
set_tests_properties(pg_stop PROPERTIES FIXTURES_CLEANUP pg LABELS db TIMEOUT 60)

if(TARGET db_tests)
  add_test(NAME db_tests_pg COMMAND db_tests --gtest_filter=*PostgreSQL*)
  set_tests_properties(db_tests_pg PROPERTIES
    ENVIRONMENT "QUIB_PG_DIR=${QUIB_PG_DIR}"
    FIXTURES_REQUIRED pg
    LABELS db
    TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()

# The FastCGI server's connection pool on the same server (FcgiPoolPostgreSQL).
if(TARGET driver_tests)
  add_test(NAME driver_tests_pg COMMAND driver_tests --gtest_filter=*PostgreSQL*)
  set_tests_properties(driver_tests_pg PROPERTIES
    ENVIRONMENT "QUIB_PG_DIR=${QUIB_PG_DIR}"
    FIXTURES_REQUIRED pg
    LABELS "db;fastcgi"
    TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
