# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# The posix thread model is used so that std::thread and std::mutex exist for
# the tests; the DLL links its runtime statically, so it needs no MinGW DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MQX_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${MQX_MINGW_PREFIX}-gcc-posix ${MQX_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${MQX_MINGW_PREFIX}-g++-posix ${MQX_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${MQX_MINGW_PREFIX}-windres)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${MQX_MINGW_PREFIX}-g++ not found (Debian package g++-mingw-w64-i686)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MQX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their runtime inside them, so Wine needs no search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test binaries run under Wine (32-bit).
find_program(MQX_WINE NAMES wine)
if(MQX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MQX_WINE}")
endif()
