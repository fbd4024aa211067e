# Run by ctest after every test (CTestCustom.cmake of the build tree): prints the record of each
# end-to-end road that this ctest run ran, since ctest --output-on-failure shows nothing of a
# test that passed. FOLDER is the roads' record folder, emptied before the tests.
file(GLOB records "${FOLDER}/*.road")
foreach(record IN LISTS records)
  file(READ "${record}" text)
  message("The end-to-end road's record ${record}:\n${text}")
endforeach()
