# The folder list's order and completeness (UlsFolders.cmake), on the tree under folders/.
include(${CMAKE_CURRENT_LIST_DIR}/FolderFixture.cmake)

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
