# The throwaway MariaDB server as the CTest fixture "mariadb":
# mariadb_start brings it up on 127.0.0.1 (tests/db/mariadb.sh writes
# DIR/env and DIR/odbc), mariadb_stop takes it down and removes its data.
# Tests that need it declare FIXTURES_REQUIRED mariadb.
#
# The test db_tests_mariadb runs the database unit tests' MariaDB instances,
# the executable finding the server through QUIB_MARIADB_DIR.
set(QUIB_MARIADB_DIR ${CMAKE_BINARY_DIR}/mariadb)

add_test(NAME mariadb_start COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/mariadb.sh start ${QUIB_MARIADB_DIR})
set_tests_properties(mariadb_start PROPERTIES FIXTURES_SETUP mariadb LABELS db TIMEOUT 120)

add_test(NAME mariadb_stop COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/mariadb.sh stop ${QUIB_MARIADB_DIR})
set_tests_properties(mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb LABELS db TIMEOUT 60)

if(TARGET db_tests)
  add_test(NAME db_tests_mariadb COMMAND db_tests --gtest_filter=*MariaDB*)
  set_tests_properties(db_tests_mariadb PROPERTIES
    ENVIRONMENT "QUIB_MARIADB_DIR=${QUIB_MARIADB_DIR}"
    FIXTURES_REQUIRED mariadb
    LABELS db
    TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
