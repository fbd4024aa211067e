# Helpers shared by every folder's CMakeLists.txt.
#
#   uls_add_library(<name> [SOURCES ...] [GLOB] [DEPS ...])
#     A static library over the folder's *.cpp / *.h / *.qrc (GLOB) or the given
#     sources, with the top of the source tree and of the build tree as include
#     roots, so headers are included as "base/VelRes.h" or "hwlink/msg/HwCmd.h".
#
#   uls_add_gtest(<name> [SOURCES ...] [GLOB] DEPS ... [TIMEOUT s] [LABELS ...] [CASES ...])
#     One GoogleTest executable registered as one ctest test (TIMEOUT in seconds, 600 unless
#     given). No test needs to run alone: a test program that opens ports takes ports of its
#     own (testsupport/TestPorts.h) or ephemeral ones, so ctest runs every test side by side.
#     CASES <test> <gtest filter> ...: one ctest test per pair instead, each running the
#     executable's tests that the filter picks. A ctest test in which no GoogleTest test
#     passed fails: a filter that picks none (a renamed test) and tests that all skip ran
#     nothing (cmake/tests holds the check's test).

function(uls_add_library name)
  cmake_parse_arguments(ARG "GLOB" "" "SOURCES;DEPS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
      ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(APPEND srcs ${globbed})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The sanitizers' settings of every test: leaks count, and the first undefined behaviour ends the
# program with its stack.
set(ULS_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/LeakSanitizer.supp"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

function(uls_add_gtest name)
  if(NOT ULS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GLOB" "TIMEOUT" "SOURCES;DEPS;LABELS;CASES" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND srcs ${globbed})
  endif()
  add_executable(${name} ${srcs})
  # Test programs may link the parts above their library (see UlsFolders.cmake).
  set_target_properties(${name} PROPERTIES ULS_TEST TRUE)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(tests)
  if(ARG_CASES)
    while(ARG_CASES)
      list(POP_FRONT ARG_CASES test filter)
      add_test(NAME ${test} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
      list(APPEND tests ${test})
    endwhile()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set(tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # GoogleTest exits with 0 when its filter picks no test (the Debian 12 version has no
  # --gtest_fail_if_no_test_run); its summary then reads "[  PASSED  ] 0 tests.". The exit
  # code still counts beside the expression.
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${ULS_TEST_ENVIRONMENT}"
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  if(ARG_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
