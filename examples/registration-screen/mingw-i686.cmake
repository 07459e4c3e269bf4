# Cross-builds the registration screen for 32-bit Windows on Linux with
# MinGW-w64 (Debian's gcc-mingw-w64-i686):
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=mingw-i686.cmake -DCMAKE_PREFIX_PATH=KIT
# where KIT is the kit's folder, the one that holds bin/ and lib/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
