# Removes what one `cmake --install` wrote, as its manifest lists it, and nothing else: every
# listed file or link under PREFIX, then the folders of abm's own that are left empty
# (share/doc/abm/examples, share/doc/abm). Shared folders such as bin/ stay, even when empty.
#
#   cmake -DMANIFEST=<install_manifest.txt> -DPREFIX=<the install's prefix> -P uninstall.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build folder")
endif()
get_filename_component(prefix "${PREFIX}" ABSOLUTE)
file(STRINGS "${MANIFEST}" files)
# A manifest of an install elsewhere is refused whole, before anything is removed.
foreach(file ${files})
  cmake_path(IS_PREFIX prefix "${file}" NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "${MANIFEST} lists ${file}, which is not under ${prefix}: it records an "
                        "install with another PREFIX")
  endif()
endforeach()
foreach(file ${files})
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
foreach(folder share/doc/abm/examples share/doc/abm)
  file(GLOB left LIST_DIRECTORIES true "${prefix}/${folder}/*")
  if(IS_DIRECTORY "${prefix}/${folder}" AND NOT IS_SYMLINK "${prefix}/${folder}" AND NOT left)
    # Empty, as the check just saw: the recursion has nothing to recurse into.
    file(REMOVE_RECURSE "${prefix}/${folder}")
  endif()
endforeach()
