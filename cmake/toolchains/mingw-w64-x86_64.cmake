# Cross build for Windows x64 with Debian's MinGW-w64 (posix thread flavour, which gives
# std::thread and std::mutex). The libraries come from the prefix that
# scripts/windows/build-deps fills; pass it as TRELVIK_WINDOWS_DEPS or through the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRELVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELVIK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TRELVIK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TRELVIK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TRELVIK_WINDOWS_DEPS AND DEFINED ENV{TRELVIK_WINDOWS_DEPS})
    set(TRELVIK_WINDOWS_DEPS $ENV{TRELVIK_WINDOWS_DEPS})
endif()
# try_compile projects run this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELVIK_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELVIK_MINGW_TRIPLE} ${TRELVIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files only, and their static link lines.
set(ENV{PKG_CONFIG_LIBDIR} "${TRELVIK_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TRELVIK_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Windows 10 API level; big-obj because coroutine-heavy objects pass the 32k section limit of
# plain COFF. Everything is linked statically so the executables need no DLLs of the toolchain.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test discovery and ctest run the executables through Wine.
find_program(TRELVIK_WINE NAMES wine wine64)
if(TRELVIK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELVIK_WINE})
endif()
