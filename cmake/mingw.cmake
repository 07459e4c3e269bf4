# MinGW-w64 for Windows, the machine of which CMAKE_SYSTEM_PROCESSOR names
# (mingw-i686.cmake, mingw-x86_64.cmake). The -posix compilers give
# std::mutex, which GoogleTest needs, to the test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(KORVEL_MINGW ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEL_MINGW}-windres)
# The DLL itself builds with the win32 thread model's compiler: its runtime
# asks nothing of Windows that the oldest Windows of its kind lacks (Windows
# 95 and NT 4.0 for the 32-bit one).
set(KORVEL_DLL_CXX_COMPILER ${KORVEL_MINGW}-g++-win32)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
