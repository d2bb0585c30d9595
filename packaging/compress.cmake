# Run by cpack in its staging folder just before it packs: a Debian package
# carries its man pages and its changelog compressed, with gzip at its best
# and without a name or time stamp, so the same page gives the same bytes.
# A plain `cmake --install` leaves them as they are.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER files INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog$")
foreach(file IN LISTS files)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
