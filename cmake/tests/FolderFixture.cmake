# Shared by the tests of the folder list's checks: configures the tree under folders/ (libraries
# low, high and top, each linking the one before, and a test program in high that links top)
# with a folder list, and checks that configuring passes or fails as it should and says the
# text expected. One build folder serves every run of a test, so that the compiler is looked at
# once. Tests are on unless a run's extra arguments turn them off. LOW_EXTRA and TOP_EXTRA add a
# source to low or top, empty unless a run sets them.

function(configure_with folders expect_ok expected_text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DULS_CMAKE_DIR=${ULS_CMAKE_DIR}
            "-DFOLDERS=${folders}" -DULS_BUILD_TESTS=ON -DLOW_EXTRA= -DTOP_EXTRA= ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  # The check breaks its messages across lines as any CMake message; join them again.
  string(REGEX REPLACE "[ \n]+" " " all "${all}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "The list '${folders}' is in order but configuring failed:\n${all}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "The list '${folders}' is wrong but configuring succeeded.")
  endif()
  string(FIND "${all}" "${expected_text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "Configuring with '${folders}' did not say \"${expected_text}\":\n${all}")
  endif()
endfunction()
