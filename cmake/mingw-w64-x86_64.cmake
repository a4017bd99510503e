# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (its POSIX thread
# model) and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

include("${CMAKE_CURRENT_LIST_DIR}/require-program.cmake")

gradebook_require_program(MINGW_CXX_PROGRAM x86_64-w64-mingw32-g++-posix PACKAGE g++-mingw-w64-x86-64-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_CXX_PROGRAM})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that a program runs on a Windows machine with no MinGW runtime
# DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Wine keeps its state in the build tree, says nothing of its own, and does not
# offer to install Mono or Gecko, which no test needs.
gradebook_require_program(WINE_PROGRAM wine PACKAGE wine)
gradebook_require_program(WINESERVER_PROGRAM wineserver PACKAGE wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
  env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  "WINE=${WINE_PROGRAM}" "WINESERVER=${WINESERVER_PROGRAM}" sh "${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh")
