# Generates the linker's export lists from cmake/exports.txt, the one list of
# the fourteen exported names: a version script for ELF and a .def for the DLL.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/exports.txt" MQX_EXPORTS)

set(_map "{\n  global:\n")
set(_def "LIBRARY mqxReduce\nEXPORTS\n")
foreach(name IN LISTS MQX_EXPORTS)
  string(APPEND _map "    ${name};\n")
  string(APPEND _def "  ${name}\n")
endforeach()
string(APPEND _map "  local:\n    *;\n};\n")

set(MQX_VERSION_SCRIPT "${PROJECT_BINARY_DIR}/mqxReduce.map")
set(MQX_DEF_FILE "${PROJECT_BINARY_DIR}/mqxReduce.def")
file(WRITE "${MQX_VERSION_SCRIPT}.in" "${_map}")
file(WRITE "${MQX_DEF_FILE}.in" "${_def}")
configure_file("${MQX_VERSION_SCRIPT}.in" "${MQX_VERSION_SCRIPT}" COPYONLY)
configure_file("${MQX_DEF_FILE}.in" "${MQX_DEF_FILE}" COPYONLY)
