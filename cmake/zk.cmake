include(GoogleTest)

# zk_test(NAME SOURCES... LIBS lib...): one GoogleTest executable registered
# with CTest. Every test gets a private ZK_ROOT made by the test itself.
function(zk_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zk_testsupport GTest::gtest GTest::gtest_main)
  # Tests find the tree's programs and fixtures through these.
  target_compile_definitions(${name} PRIVATE ZK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ZK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# zk_bench(NAME SOURCES... LIBS lib...): a Google Benchmark program; never a test.
function(zk_bench name)
  cmake_parse_arguments(B "OWN_MAIN" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  # Benchmarks that bring their own main() link only the library.
  if(NOT B_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
endfunction()

# Fuzz targets: libFuzzer needs clang, so they are built by a custom command
# with clang (the rest of the build stays gcc), only when clang and its fuzzer
# runtime are installed. Each gets a short CTest run over its corpus
# (corpus/<name> beside the target's source); long runs are made by hand:
#   <build>/.../<name> -max_total_time=600 <work dir> <corpus>
#
# zk_fuzz(NAME SOURCES... [DEFINES d...] [INCLUDES dir...] [LINK flag...]
#         [SECONDS n] [FD_MASK m])  -- NAME.cpp in the current source dir is the entry.
function(zk_fuzz_available out)
  if(DEFINED CACHE{ZK_FUZZ_OK} AND (ZK_FUZZ_OK OR NOT ZK_REQUIRE_FUZZ))
    set(${out} ${ZK_FUZZ_OK} PARENT_SCOPE)
    return()
  endif()
  find_program(ZK_FUZZ_CXX NAMES clang++-14 clang++)
  set(ok OFF)
  if(ZK_FUZZ_CXX)
    set(probe ${PROJECT_BINARY_DIR}/zk_fuzz_probe.cpp)
    file(WRITE ${probe} "#include <stddef.h>\n#include <stdint.h>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(COMMAND ${ZK_FUZZ_CXX} -fsanitize=fuzzer ${probe} -o ${PROJECT_BINARY_DIR}/zk_fuzz_probe
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(ok ON)
    endif()
  endif()
  if(NOT ok)
    if(ZK_REQUIRE_FUZZ)
      message(FATAL_ERROR "fuzz targets: clang with libFuzzer not found (${ZK_FUZZ_CXX}); "
                          "scripts/install-deps installs clang-14 and libclang-rt-14-dev")
    endif()
    message(STATUS "fuzz targets: clang with libFuzzer not found, not built")
  endif()
  set(ZK_FUZZ_OK ${ok} CACHE INTERNAL "clang with libFuzzer is available")
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

function(zk_fuzz name)
  cmake_parse_arguments(F "" "SECONDS;FD_MASK" "DEFINES;INCLUDES;LINK;DEPENDS" ${ARGN})
  zk_fuzz_available(ok)
  if(NOT ok)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 3)
  endif()
  if(NOT F_FD_MASK)
    set(F_FD_MASK 1)
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(defs "")
  foreach(d ${F_DEFINES})
    list(APPEND defs -D${d})
  endforeach()
  set(incs -I${PROJECT_SOURCE_DIR}/src)
  foreach(i ${F_INCLUDES})
    list(APPEND incs -I${i})
  endforeach()
  add_custom_command(OUTPUT ${bin}
    COMMAND ${ZK_FUZZ_CXX} -std=c++17 -g -O1 -Wall -Wextra -Werror ${defs}
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${incs} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${F_UNPARSED_ARGUMENTS} ${F_LINK} -o ${bin}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${F_UNPARSED_ARGUMENTS} ${F_DEPENDS}
    COMMENT "Building fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(build_${name} ALL DEPENDS ${bin})
  add_test(NAME ${name}_short
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -max_total_time=${F_SECONDS} -close_fd_mask=${F_FD_MASK} \"$1\" \"$2\""
            ${bin} ${CMAKE_CURRENT_BINARY_DIR}/${name}_found ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${name}_short PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

# zk_card_pytest(NAME FILE [TIMEOUT n]): a pytest file that drives whole
# simulated cards (tests/support/card.py). It runs in a network namespace of
# its own, where it plays the machine on the card's chassis network.
# A file's TIMEOUT only catches a hang: with ./check's other tests and other
# work beside it, a file takes three to four times as long as on a quiet
# machine, and its limit leaves room for that several times over.
function(zk_card_pytest name file)
  cmake_parse_arguments(P "" "TIMEOUT" "" ${ARGN})
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND unshare -n /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${P_TIMEOUT} LABELS card
    ENVIRONMENT "ZK_HOSTAPP=$<TARGET_FILE:hostapp>;ZK_HTTPD_PLUGINS=${ZK_HTTPD_PLUGIN_DIR};ZK_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support")
endfunction()
