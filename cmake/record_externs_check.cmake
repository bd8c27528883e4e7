# Fails when a record the contract compiles once (`TESSALINE_JSON_COMPILE(T)`
# in one of its sources) is not also named by `TESSALINE_JSON_EXTERN(T)` in
# one of its headers. Without the declaration every source that includes the
# record engine (and every source batched with one) compiles that record's
# reader and writer again (docs/architecture.md, the build's budget).
# Containers of records (`std::vector<...>`) are left out: they are compiled
# where their family wants them and cost little.
# Run as `cmake -DROOT=<source root> -P record_externs_check.cmake`.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/record_walk_check.cmake)
set(contract libs/tessaline-ui-contract/tessaline_ui_contract)
record_walk(externs ROOT ${ROOT} FOLDERS ${contract} GLOB *.hpp MATCH "^TESSALINE_JSON_EXTERN\\(([^;]*)\\);$")
record_walk(compiled ROOT ${ROOT} FOLDERS ${contract} GLOB *.cpp MATCH "^TESSALINE_JSON_COMPILE\\(([^;]*)\\);$")
set(declared)
foreach(type IN LISTS externs_CAPTURE)
  string(REGEX REPLACE ".*::" "" name "${type}")
  list(APPEND declared "${name}")
endforeach()
set(missing)
set(count 0)
foreach(where type IN ZIP_LISTS compiled compiled_CAPTURE)
  if(type MATCHES "^std::")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE ".*::" "" name "${type}")
  if(NOT name IN_LIST declared)
    list(APPEND missing "${where}: ${type}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " where)
  message(FATAL_ERROR "records compiled once but not declared so in a header (add `TESSALINE_JSON_EXTERN(T);` after the type):\n  ${where}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no compiled record found under ${contract}: the check looks in the wrong place")
endif()
message(STATUS "${count} compiled records, each declared in a header")
