# Runs the benchmark PROGRAM (its usage names it NAME) with each option of OPTIONS (separated by
# commas) given a value that is no number, then one that is a number followed by letters: each
# run must end at once with 2, saying which option took what, followed by the usage, before the
# benchmark starts anything.
string(REPLACE "," ";" options "${OPTIONS}")
foreach(option ${options})
  foreach(value abc 12abc)
    execute_process(COMMAND ${PROGRAM} ${option} ${value} TIMEOUT 20
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "^${NAME}: ${option} takes [^\n]*, not \"${value}\"\nUsage: ${NAME} ")
      message(FATAL_ERROR "${NAME} ${option} ${value}: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}")
    endif()
  endforeach()
endforeach()
