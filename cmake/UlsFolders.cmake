# The folder list of the build.
#
#   uls_add_folders(<folder>...)
#     Adds the folders in the order given, which is link order: a folder comes after every
#     folder whose libraries it links. Configuring stops with an error when
#       - a listed folder has no CMakeLists.txt;
#       - a folder one or two levels deep has a CMakeLists.txt but is neither listed nor added
#         by a listed folder (as each folder adds its tests/), so that nothing drops silently
#         out of the build (with ULS_BUILD_TESTS off, the tests/ folders are left out on purpose);
#       - a library or program of a folder links a library of a folder listed after it.
#     The subfolders that a folder adds itself belong to it. Test programs (marked with the
#     target property ULS_TEST, as uls_add_gtest does) may link libraries listed after their
#     folder, to run their library against the real parts above it. The folder cmake/ holds
#     the build's own helpers and their tests and is not a folder of the list.

function(uls_add_folders)
  set(root ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${root}/${folder}/CMakeLists.txt)
      message(FATAL_ERROR "Folder list: '${folder}' is listed but has no CMakeLists.txt.")
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    add_subdirectory(${folder})
  endforeach()

  # Each target's folder, by its place in the list.
  set(place 0)
  set(added_dirs)
  set(all_targets)
  foreach(folder IN LISTS ARGN)
    set(pending ${root}/${folder})
    while(pending)
      list(POP_FRONT pending dir)
      list(APPEND added_dirs ${dir})
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        set(place_of_${target} ${place})
        set(folder_of_${target} ${folder})
        list(APPEND all_targets ${target})
      endforeach()
      get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
      list(APPEND pending ${subdirs})
    endwhile()
    math(EXPR place "${place} + 1")
  endforeach()

  file(GLOB candidates LIST_DIRECTORIES false ${root}/*/CMakeLists.txt ${root}/*/*/CMakeLists.txt)
  foreach(candidate IN LISTS candidates)
    get_filename_component(dir ${candidate} DIRECTORY)
    file(RELATIVE_PATH name ${root} ${dir})
    string(FIND "${dir}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT ULS_BUILD_TESTS AND name MATCHES "(^|/)tests$")
      continue()
    endif()
    if(NOT dir IN_LIST added_dirs AND NOT name MATCHES "^(cmake|build[^/]*)(/|$)" AND NOT in_build EQUAL 0)
      message(FATAL_ERROR "Folder list: '${name}' has a CMakeLists.txt but is not in the folder list; "
                          "add it where its links put it.")
    endif()
  endforeach()

  foreach(target IN LISTS all_targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(is_test ${target} ULS_TEST)
    if(is_test)
      continue()
    endif()
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(DEFINED place_of_${link} AND place_of_${link} GREATER place_of_${target})
        message(FATAL_ERROR "Folder list: '${target}' of folder '${folder_of_${target}}' links '${link}' of "
                            "folder '${folder_of_${link}}', which is listed after it; list "
                            "'${folder_of_${link}}' before '${folder_of_${target}}'.")
      endif()
    endforeach()
  endforeach()
endfunction()
