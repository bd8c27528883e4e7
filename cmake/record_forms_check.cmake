# Fails when a header declares a record's form as a plain function:
# `static constexpr auto json_record()` not preceded by the line
# `template <class = void>`. A plain form's body is compiled by every source
# that includes the header (docs/architecture.md, the build's budget).
# Run as `cmake -DROOT=<source root> -P record_forms_check.cmake`.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/record_walk_check.cmake)
record_walk(forms ROOT ${ROOT}
            FOLDERS bench libs markup-components morvane-app-kit object-store-keys src tests wq8-auth
            GLOB *.hpp
            MATCH "^ *static constexpr auto (json_record)\\(\\)"
            BEFORE "^ *template <class = void>$")
set(plain)
list(LENGTH forms count)
foreach(where templated IN ZIP_LISTS forms forms_BEFORE)
  if(NOT templated)
    list(APPEND plain "${where}")
  endif()
endforeach()
if(plain)
  list(JOIN plain "\n  " where)
  message(FATAL_ERROR "record forms declared as plain functions (put `template <class = void>` before them):\n  ${where}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no record form found under ${ROOT}: the check looks in the wrong place")
endif()
message(STATUS "${count} record forms in headers, each a template")
