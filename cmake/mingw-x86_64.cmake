# MinGW-w64 for 64-bit (x64) Windows: KORVELLIB64.dll.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
