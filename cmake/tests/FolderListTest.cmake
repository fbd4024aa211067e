# Configures the tree under folders/ (libraries low, high and top, each linking the one before,
# and a test program in high that links top) with one folder list after another, and checks
# that each list passes or fails as it should. One build folder serves every run, so that the
# compiler is looked at once. Tests are on unless a run's extra arguments turn them off.

function(configure_with folders expect_ok expected_text)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DULS_CMAKE_DIR=${ULS_CMAKE_DIR}
            "-DFOLDERS=${folders}" -DULS_BUILD_TESTS=ON ${ARGN}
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

file(REMOVE_RECURSE ${WORK})
configure_with("low;high;top" TRUE "Generating done")
configure_with("high;low;top" FALSE
  "Folder list: 'high' of folder 'high' links 'low' of folder 'low', which is listed after it; list 'low' before 'high'.")
configure_with("low;top;high" FALSE
  "Folder list: 'top' of folder 'top' links 'high' of folder 'high', which is listed after it")
configure_with("low;high;top;gone" FALSE "Folder list: 'gone' is listed but has no CMakeLists.txt.")
configure_with("low;high" FALSE "Folder list: 'top' has a CMakeLists.txt but is not in the folder list")
# Without tests a folder leaves its tests/ out, and that is no folder missing from the list.
configure_with("low;high;top" TRUE "Generating done" -DULS_BUILD_TESTS=OFF)
configure_with("low;high;top" TRUE "Generating done")
