# Building the application for Windows x86-64.
#
# On a Windows machine (x64 Native Tools prompt of Visual Studio 2019/2022, Qt 6 for MSVC; Qt
# WebEngine exists only for MSVC on Windows):
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/windows-x86_64.cmake
#         -DCMAKE_PREFIX_PATH="C:/Qt/6.x/msvc2019_64;<deps>"
# With MinGW-w64 GCC instead (-DKORVANE_WINDOWS_MINGW=ON on Windows, always when cross-compiling
# from Linux with Debian's g++-mingw-w64-x86-64-posix): everything but the Qt WebEngine shell.
# <deps> holds SQLite, libsodium and the server's other libraries built with the same compiler
# (README, "Building the application for Windows").
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(CMAKE_HOST_WIN32 AND NOT KORVANE_WINDOWS_MINGW)
  set(CMAKE_C_COMPILER cl)
  set(CMAKE_CXX_COMPILER cl)
  set(CMAKE_RC_COMPILER rc)
  # Sources are UTF-8 (Chinese texts in literals); the standard's own rules for conformance.
  set(CMAKE_C_FLAGS_INIT "/utf-8")
  set(CMAKE_CXX_FLAGS_INIT "/utf-8 /EHsc /permissive- /Zc:__cplusplus")
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  if(CMAKE_HOST_WIN32)
    set(CMAKE_C_COMPILER gcc)
    set(CMAKE_CXX_COMPILER g++)
    set(CMAKE_RC_COMPILER windres)
  else()
    # posix threads: std::thread and std::mutex need them with MinGW-w64's GCC.
    set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
    set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
    set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
    set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  endif()
  # The GCC runtime linked in, so the programs need no MinGW DLLs beside them.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
endif()

# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
