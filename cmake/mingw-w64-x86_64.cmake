# Cross-builds the Windows program (vup.exe) with Debian's mingw-w64
# compilers, the POSIX-threads flavour (std::thread and std::mutex need it).
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VUP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VUP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VUP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VUP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VUP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the compiler's runtime and winpthreads linked in,
# so nothing beside it has to be copied to the machine that runs it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
