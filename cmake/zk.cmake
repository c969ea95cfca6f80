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
