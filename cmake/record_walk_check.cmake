# The walk the record checks share (record_forms_check.cmake,
# record_externs_check.cmake): every file a pattern finds under folders of
# the source root, and in each the lines that match.
#
# record_walk(<out> ROOT <root> FOLDERS <folder>... GLOB <pattern>
#             MATCH <regex with one group> [BEFORE <regex>])
# sets, one entry per matching line in path order:
#   <out>          "<path from the root>:<line number>"
#   <out>_CAPTURE  what the group of MATCH took (it must not take a ";")
#   <out>_BEFORE   1 when the line before matched BEFORE, else 0
# A file is read line by line only when it holds a match at all, so the
# walk costs one pattern search a file.
function(record_walk out)
  cmake_parse_arguments(PARSE_ARGV 1 walk "" "ROOT;GLOB;MATCH;BEFORE" "FOLDERS")
  set(patterns ${walk_FOLDERS})
  list(TRANSFORM patterns PREPEND ${walk_ROOT}/)
  list(TRANSFORM patterns APPEND /${walk_GLOB})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${walk_ROOT} ${patterns})
  list(SORT files)
  set(where)
  set(captures)
  set(befores)
  foreach(file IN LISTS files)
    file(STRINGS ${walk_ROOT}/${file} hits REGEX "${walk_MATCH}")
    if(NOT hits)
      continue()
    endif()
    file(STRINGS ${walk_ROOT}/${file} lines)
    set(previous "")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${walk_MATCH}")
        list(APPEND where "${file}:${number}")
        list(APPEND captures "${CMAKE_MATCH_1}")
        if(walk_BEFORE AND previous MATCHES "${walk_BEFORE}")
          list(APPEND befores 1)
        else()
          list(APPEND befores 0)
        endif()
      endif()
      set(previous "${line}")
    endforeach()
  endforeach()
  set(${out} "${where}" PARENT_SCOPE)
  set(${out}_CAPTURE "${captures}" PARENT_SCOPE)
  set(${out}_BEFORE "${befores}" PARENT_SCOPE)
endfunction()
