# libFuzzer targets: built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# whichever compiler builds the rest. Each gets
#   - a CTest test that runs a fixed number of inputs (RUNS) from its committed seeds (a fresh
#     copy in the build tree, where the inputs it finds are kept), and
#   - a part in the `fuzz_long` target, which runs every fuzzer for FUZZ_SECONDS (environment,
#     600 by default) on the build tree's corpus; a crash leaves its input there as crash-*.
#
# korvane_fuzz_target(NAME name TEST test-name RUNS n SOURCES ... INCLUDES ... LIBS ...
#                     SEEDS dir)
find_program(KORVANE_CLANGXX NAMES clang++ clang++-14)
if(NOT KORVANE_CLANGXX)
  message(WARNING "clang++ not found: the fuzz targets are not built (scripts/install-deps.sh installs it)")
endif()
if(NOT TARGET fuzz_targets)
  add_custom_target(fuzz_targets ALL)
  add_custom_target(fuzz_long)
endif()

function(korvane_fuzz_target)
  if(NOT KORVANE_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;TEST;RUNS;SEEDS" "SOURCES;INCLUDES;LIBS" ${ARGN})
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME})
  set(includes)
  set(headers)
  foreach(dir IN LISTS F_INCLUDES)
    list(APPEND includes -I${dir})
    file(GLOB_RECURSE dir_headers CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND headers ${dir_headers})
  endforeach()
  add_custom_command(OUTPUT ${binary}
    COMMAND ${KORVANE_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
      -fno-sanitize-recover=undefined ${includes} ${F_SOURCES} ${F_LIBS} -o ${binary}
    DEPENDS ${F_SOURCES} ${headers}
    COMMENT "Building the fuzz target ${F_NAME} with clang"
    VERBATIM)
  add_custom_target(${F_NAME}_build DEPENDS ${binary})
  add_dependencies(fuzz_targets ${F_NAME}_build)

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  add_test(NAME ${F_TEST}
    COMMAND bash -c "rm -rf \"$2\" && mkdir -p \"$2\" && cp \"$0\"/* \"$2\"/ && exec \"$1\" -runs=$3 -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \"$2\""
      ${F_SEEDS} ${binary} ${corpus} ${F_RUNS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${F_TEST} PROPERTIES TIMEOUT 300 LABELS fuzz)

  add_custom_target(${F_NAME}_long
    COMMAND bash -c "mkdir -p \"$2\" && cp -n \"$0\"/* \"$2\"/ && cd \"$2\" && exec \"$1\" -max_total_time=$\{FUZZ_SECONDS:-600} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \"$2\""
      ${F_SEEDS} ${binary} ${corpus}-long
    DEPENDS ${binary}
    USES_TERMINAL
    VERBATIM)
  add_dependencies(fuzz_long ${F_NAME}_long)
endfunction()
