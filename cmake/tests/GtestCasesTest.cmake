# Builds the tree under cases/ (one test program of uls_add_gtest with four CASES) and runs each
# of its ctest tests: the one whose filter picks a test that passes must pass; a filter that
# picks no test (a renamed test), one whose only test skips and one whose test fails must fail.

function(run_case name expect_pass)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure -R "^${name}$"
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${out}" MATCHES "1/1 Test +#[0-9]+: ${name} ")
    message(FATAL_ERROR "ctest did not run the case '${name}':\n${out}${err}")
  endif()
  if(expect_pass AND NOT rc EQUAL 0)
    message(FATAL_ERROR "The case '${name}' should pass but failed:\n${out}${err}")
  endif()
  if(NOT expect_pass AND rc EQUAL 0)
    message(FATAL_ERROR "The case '${name}' should fail but passed:\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DULS_CMAKE_DIR=${ULS_CMAKE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Configuring the fixture failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Building the fixture failed:\n${out}${err}")
endif()
run_case(picked TRUE)
run_case(renamed FALSE)
run_case(skipped FALSE)
run_case(failing FALSE)
