# Run by cpack on every package's staging folder before it is packed
# (CPACK_PRE_BUILD_SCRIPTS): every folder 0755. install asks for 0755 when it
# makes a folder (CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS), but the
# builder's umask still takes bits away from it (0700 under umask 077), and a
# package's folders are what the system that installs it keeps.
file(GLOB_RECURSE hashpin_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(hashpin_entry IN LISTS hashpin_staged ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
  if(IS_DIRECTORY "${hashpin_entry}" AND NOT IS_SYMLINK "${hashpin_entry}")
    file(CHMOD "${hashpin_entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
