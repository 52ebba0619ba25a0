# Configures and builds the Windows cross build of the shell's core (a test of the host build).
# Inputs: SOURCE (shell/windows), BINARY (its build directory).
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "The MinGW-w64 cross compiler is missing: install g++-mingw-w64-x86-64-posix "
                      "(scripts/install-deps.sh does).")
endif()
find_program(NINJA ninja)
set(generator)
if(NINJA)
  set(generator -G Ninja)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/project -B ${BINARY} ${generator}
          --toolchain ${SOURCE}/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the Windows build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Windows build failed")
endif()
