# The WebAssembly modules of a tree configured by emcmake (CMakePresets.json,
# preset "wasm"), each with the export list of cmake/exports.txt plus malloc
# and free, the only way a host gets memory inside the module:
#   mqxreduce-simd.wasm     wasm SIMD128: the SSE2 forms compile to it through
#                           Emscripten's SSE2 headers; the AVX2 forms drop out
#   mqxreduce-scalar.wasm   the plain forms, for engines without SIMD128
#   mqxreduce-node.js/.wasm SIMD128 with Emscripten's glue and NODERAWFS:
#                           VRAMSaveFileBMPW writes real files from Node
# The first two are standalone modules: they import their memory and one
# growth notice, and js/ loads them with no Emscripten glue at all. Without a
# file system (MQX_NO_FILE_SYSTEM) VRAMSaveFileBMPW returns 0, and
# mqxEncodeBMP gives the same bytes in memory.

option(MQX_WASM_SIMD "Build mqxreduce-simd.wasm and the Node module with wasm SIMD128" ON)
# 2 GiB keeps every address a positive 32-bit integer on the JavaScript side.
set(MQX_WASM_MAXIMUM_MEMORY 2147483648 CACHE STRING "Largest memory of the modules, in bytes")

set(_mqx_wasm_exports "${PROJECT_BINARY_DIR}/mqxReduce.wasm-exports.json")
set(_list "\"_malloc\", \"_free\"")
foreach(name IN LISTS MQX_EXPORTS)
  string(APPEND _list ", \"_${name}\"")
endforeach()
file(WRITE "${_mqx_wasm_exports}.in" "[${_list}]\n")
configure_file("${_mqx_wasm_exports}.in" "${_mqx_wasm_exports}" COPYONLY)

set(_mqx_simd_flags -msimd128 -msse2)

# mqx_wasm_module(TARGET OUTPUT SIMD|SCALAR FILE_SYSTEM|NO_FILE_SYSTEM LINK_OPTIONS...)
function(mqx_wasm_module target output simd files)
  add_executable(${target} ${MQX_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE MQX_BUILDING_LIBRARY)
  target_compile_features(${target} PRIVATE cxx_std_17)
  # The library throws nothing and asks no type at run time.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  mqx_warnings(${target})
  if(simd STREQUAL "SIMD")
    target_compile_options(${target} PRIVATE ${_mqx_simd_flags})
    target_link_options(${target} PRIVATE -msimd128)
  endif()
  if(files STREQUAL "NO_FILE_SYSTEM")
    target_compile_definitions(${target} PRIVATE MQX_NO_FILE_SYSTEM)
  endif()
  target_link_options(${target} PRIVATE
    "-sEXPORTED_FUNCTIONS=@${_mqx_wasm_exports}"
    -sALLOW_MEMORY_GROWTH=1 "-sMAXIMUM_MEMORY=${MQX_WASM_MAXIMUM_MEMORY}"
    -sINITIAL_MEMORY=16777216
    ${ARGN})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_mqx_wasm_exports}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/wasm")
endfunction()

# Standalone: no glue, memory imported so that the loader sets its limit.
set(_mqx_standalone --no-entry -sSTANDALONE_WASM=1 -sIMPORTED_MEMORY=1 -sFILESYSTEM=0)
if(MQX_WASM_SIMD)
  mqx_wasm_module(mqxreduce_simd mqxreduce-simd SIMD NO_FILE_SYSTEM ${_mqx_standalone})
  set_target_properties(mqxreduce_simd PROPERTIES SUFFIX ".wasm")
  set(_mqx_node_simd SIMD)
else()
  set(_mqx_node_simd SCALAR)
endif()
mqx_wasm_module(mqxreduce_scalar mqxreduce-scalar SCALAR NO_FILE_SYSTEM ${_mqx_standalone})
set_target_properties(mqxreduce_scalar PROPERTIES SUFFIX ".wasm")

# Node with real files: a CommonJS factory createMqxReduce(). Emscripten
# 3.1.6's glue fetches its .wasm by URL in Node 18 and later, which fails for
# a file path; the caller passes the bytes as wasmBinary.
mqx_wasm_module(mqxreduce_node mqxreduce-node ${_mqx_node_simd} FILE_SYSTEM
  -sNODERAWFS=1 -sENVIRONMENT=node -sMODULARIZE=1 -sEXPORT_NAME=createMqxReduce
  "-sEXPORTED_RUNTIME_METHODS=['HEAPU8','HEAPU32']")
set_target_properties(mqxreduce_node PROPERTIES SUFFIX ".js")
# Debian's Emscripten minifies the glue with Debian's acorn, which lives where
# only Debian's own Node looks (/usr/share/nodejs).
if(EXISTS /usr/share/nodejs/acorn)
  set_target_properties(mqxreduce_node PROPERTIES
    CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()
