# Configures (once) and builds the Windows cross build of the shell's core and tests.
# Inputs: SOURCE (a folder with the cross build in project/), BINARY (its build directory),
# TOOLCHAIN (the cross toolchain file, shell/windows/mingw-w64.cmake by default), LAUNCHER_ARGS (a compiler
# launcher setting, optional), TOLERATE_FAILURE (report a failure without failing: the host build
# goes on and the CTest test of this build reports it).
if(TOLERATE_FAILURE)
  set(failure WARNING)
else()
  set(failure FATAL_ERROR)
endif()
if(NOT TOOLCHAIN)
  set(TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
endif()
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
  message(${failure} "The MinGW-w64 cross compiler is missing: install g++-mingw-w64-x86-64-posix "
                     "(scripts/install-deps.sh does).")
  return()
endif()
find_program(NINJA ninja)
set(generator)
if(NINJA)
  set(generator -G Ninja)
endif()
# Once configured, the build configures itself again when its CMake files change.
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/project -B ${BINARY} ${generator}
            --toolchain ${TOOLCHAIN} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${LAUNCHER_ARGS}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY}/CMakeCache.txt)
    message(${failure} "configuring the Windows build failed")
    return()
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(${failure} "the Windows build failed")
endif()
