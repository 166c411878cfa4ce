# Compares the dynamic symbol table of LIBRARY with the names listed in EXPORTS.
cmake_minimum_required(VERSION 3.20)
find_program(NM NAMES nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols "${LIBRARY}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" found "${out}")
list(FILTER found EXCLUDE REGEX "^$")
# Version-node names that the linker adds are not functions.
list(FILTER found EXCLUDE REGEX "^(_init|_fini)$")
list(SORT found)
file(STRINGS "${EXPORTS}" expected)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "exports match: ${found}")
