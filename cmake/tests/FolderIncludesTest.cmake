# The include check of the folder list (UlsFolders.cmake), on the tree under folders/. Its
# sources include headers of their own folder, of a folder linked directly (high of low) and
# through another (top of low), and high's internal/ header from high and from high's tests:
# all of that passes. A source that includes a header of a folder its library does not link, or
# another folder's internal/ header, stops configuring with a message that names the file.
include(${CMAKE_CURRENT_LIST_DIR}/FolderFixture.cmake)

file(REMOVE_RECURSE ${WORK})
configure_with("low;high;top" TRUE "Generating done")
configure_with("low;high;top" FALSE
  "Folder check: 'low/low_up.c' of 'low' (folder 'low') includes 'high/high.h' of folder 'high', which 'low' does not link"
  -DLOW_EXTRA=low_up.c)
configure_with("low;high;top" FALSE
  "Folder check: 'top/top_internal.c' includes 'high/internal/hidden.h', a header under internal/ of folder 'high', which only 'high' and its tests include."
  -DTOP_EXTRA=top_internal.c)
configure_with("low;high;top" TRUE "Generating done")
