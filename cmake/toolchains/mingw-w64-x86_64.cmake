# Cross-compiles facetgrade for 64-bit Windows with MinGW-w64 from a Linux host:
#   cmake -S . -B build-win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DFACETGRADE_BUILD_TESTS=OFF -DFACETGRADE_BUILD_CLI=OFF -DFACETGRADE_BUILD_BENCH=OFF
#
# The compilers are the posix-thread variants: the win32-thread ones lack
# std::thread, which the core uses.  The library links the MinGW runtime
# statically, so facetgrade.dll depends on system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FACETGRADE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${FACETGRADE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FACETGRADE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${FACETGRADE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FACETGRADE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
