# The folder list of the build.
#
#   uls_add_folders(<folder>...)
#     Adds the folders in the order given, which is link order: a folder comes after every
#     folder whose libraries it links. Configuring stops with an error when
#       - a listed folder has no CMakeLists.txt;
#       - a folder one or two levels deep has a CMakeLists.txt but is neither listed nor added
#         by a listed folder (as each folder adds its tests/), so that nothing drops silently
#         out of the build (with ULS_BUILD_TESTS off, the tests/ folders are left out on purpose);
#       - a library or program of a folder links a library of a folder listed after it;
#       - a source of a library or program includes a header of another folder that it does
#         not link, directly or through what the libraries it links link ("folder/Header.h",
#         as the include root is the top of the tree; a header belongs to the deepest listed
#         folder its path starts with);
#       - a source outside a folder includes a header under that folder's internal/ (or under
#         internal/ of one of its subfolders): those are the folder's own and its tests'.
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
      if(DEFINED place_of_${link})
        list(APPEND links_of_${target} ${link})
      endif()
    endforeach()
  endforeach()

  _uls_check_includes("${root}" "${ARGN}" "${all_targets}")
endfunction()

# The include check of uls_add_folders; links_of_<target> and folder_of_<target> are its
# caller's. A target's folders are its own and those of its sources (a folder may add its sources
# to a library of another, as probesw/links does). Every violation is reported, then configuring
# stops.
function(_uls_check_includes root folders all_targets)
  set(checked)
  foreach(target IN LISTS all_targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    list(APPEND checked ${target})
    set(folders_of_${target} ${folder_of_${target}})
    set(files_of_${target})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      set(sources)
    endif()
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
      string(FIND "${source}" "${root}/" in_root)
      string(FIND "${source}" "${CMAKE_BINARY_DIR}/" in_build)
      if(NOT in_root EQUAL 0 OR in_build EQUAL 0 OR NOT EXISTS ${source}
         OR NOT source MATCHES "\\.(c|cc|cpp|cxx|h|hh|hpp)$")
        continue()
      endif()
      file(RELATIVE_PATH name ${root} ${source})
      list(APPEND files_of_${target} ${name})
      if(NOT DEFINED includes_of_${name})
        file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        set(found)
        foreach(line IN LISTS lines)
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
          list(APPEND found ${header})
        endforeach()
        set(includes_of_${name} "${found}")
        _uls_owner(owner "${name}" "${folders}")
        set(owner_of_${name} "${owner}")
      endif()
      if(owner_of_${name} AND NOT owner_of_${name} IN_LIST folders_of_${target})
        list(APPEND folders_of_${target} ${owner_of_${name}})
      endif()
    endforeach()
  endforeach()

  set(problems)
  foreach(target IN LISTS checked)
    get_target_property(is_test ${target} ULS_TEST)
    # The folders this target may include from: its own and those of everything it links,
    # followed through the libraries' own links.
    set(allowed ${folders_of_${target}})
    set(seen ${target})
    set(pending ${links_of_${target}})
    while(pending)
      list(POP_FRONT pending link)
      if(link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      list(APPEND allowed ${folders_of_${link}})
      list(APPEND pending ${links_of_${link}})
    endwhile()

    foreach(name IN LISTS files_of_${target})
      foreach(header IN LISTS includes_of_${name})
        if(NOT DEFINED owner_of_${header})
          _uls_owner(owner "${header}" "${folders}")
          set(owner_of_${header} "${owner}")
        endif()
        set(owner ${owner_of_${header}})
        if(NOT owner)
          continue()
        endif()
        if(header MATCHES "(^|/)internal/" AND NOT owner STREQUAL owner_of_${name})
          string(CONCAT problem "Folder check: '${name}' includes '${header}', a header under internal/ of "
                                "folder '${owner}', which only '${owner}' and its tests include.")
          list(APPEND problems "${problem}")
        elseif(NOT is_test AND NOT owner IN_LIST allowed)
          string(CONCAT problem "Folder check: '${name}' of '${target}' (folder '${folder_of_${target}}') "
                                "includes '${header}' of folder '${owner}', which '${target}' does not "
                                "link. Link the library of '${owner}' that holds it, or move the header "
                                "down to a folder that '${target}' links.")
          list(APPEND problems "${problem}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()

# The deepest folder of the list that path (relative to the top of the tree) lies in, or "".
function(_uls_owner out path folders)
  set(best "")
  string(LENGTH "${best}" best_length)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} start)
    if(start STREQUAL "${folder}/" AND length GREATER best_length)
      set(best ${folder})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
