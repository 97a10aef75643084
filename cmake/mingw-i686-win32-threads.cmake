# plughost.exe's compilers: mingw-w64's win32 thread model, whose runtime
# calls nothing newer than Windows XP (the posix model's winpthreads imports
# Vista's GetTickCount64). Everything else is the deliverables' toolchain.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
