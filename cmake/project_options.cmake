# Compiler settings shared by every target of the project.

# The address and undefined-behaviour sanitizers. Any undefined-behaviour
# report stops the program, so a test that meets one fails instead of
# printing and passing.
set(TESSALINE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Objects name the source root as "." (debug line tables, __FILE__), so
# that they are the same wherever the tree is cloned and ccache can share
# them between clones (CMakeLists.txt).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# Programs link with lld when it is there (scripts/bootstrap installs it):
# it links a test program four to five times as fast as the default linker,
# and the build links some forty programs.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TESSALINE_HAS_LLD)
if(TESSALINE_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The compiler's own garbage collector gets a 1 GiB heap before it first
# collects: a unit spent 5-7 % of its time collecting (a test unit at -O0,
# a library batch at -O1 alike). It costs memory: one of 16 test sources
# peaks near 2 GB either way (2.0 -> 2.4 GB for the largest, for 0.94 of
# its CPU time), a library batch 1.3 -> 1.8 GB (0.93 of its CPU time); the
# build caps its compilers by free memory (scripts/test).
set(TESSALINE_COMPILER_HEAP --param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576)

# The project's own code builds warning-free; third-party headers come in as
# SYSTEM includes so their warnings stay theirs.
function(tessaline_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # g++ 12 takes the sized delete of an Asio coroutine frame for a mismatched
  # one wherever a coroutine is inlined into its spawn; the frame is made and
  # freed by Asio's own pair. The project has no raw new/delete of its own.
  target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  target_compile_options(${target} PRIVATE ${TESSALINE_COMPILER_HEAP})
  # The default build is the one the tests run: line tables only (enough
  # for a stack trace; full debug info costs Asio- and Beast-heavy sources
  # over half again their compile time) and -O1, not -O2: half of a
  # library unit's compile time is the optimiser, and -O1 takes a quarter
  # off it (a batch of page sources: 87 CPU seconds at -O2, 63 at -O1)
  # while the tests still run optimised code. The measuring build
  # (Release) and the sanitizer build keep their own levels; a Debug build,
  # or a sanitizer build, keeps all the debug information.
  if(NOT TESSALINE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -g1 -O1)
  endif()
  if(TESSALINE_SANITIZE)
    target_compile_options(${target} PRIVATE ${TESSALINE_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # Under the sanitizer flags g++ 12 reports -Wmaybe-uninitialized for
    # members that are always set (Beast's parser, Asio's channels, optional
    # frames and variants copied into coroutine frames), and which units do
    # so moves with inlining and with which sources share a batch. The
    # default build keeps the warning, so a real one still stops it there;
    # the sanitizer build leaves that one warning out everywhere, so that it
    # compiles whatever unit the compiler picks next.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# Tests whose processes open the real window or a WebKit web view: when such
# a process ends, LeakSanitizer reports what fontconfig, JavaScriptCore and
# libdbus keep until exit and never free, and JavaScriptCore's calls into
# the program's checked copy of libstdc++'s shared-pointer release fail its
# type check. In the sanitizer build those tests read the suppressions of
# lsan-system-libraries.supp, which name system libraries only, and of
# ubsan-system-libraries.supp, which names that one header. Call it in the
# folder that declares the tests.
function(tessaline_sanitizer_system_leaks)
  if(TESSALINE_SANITIZE)
    # The suppressions match a library anywhere on a leak's stack, so the
    # stack must be whole: the fast unwinder stops at the first system
    # library built without frame pointers (glib's allocator), which hides
    # the library that really kept the block.
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-system-libraries.supp"
                 "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/ubsan-system-libraries.supp:print_stacktrace=1"
                 "ASAN_OPTIONS=fast_unwind_on_malloc=0")
  endif()
endfunction()

# Sources of a target compiled in batches (TESSALINE_BATCH_SIZE sources, or
# the target's own TESSALINE_BATCH_SIZE property), one translation unit a
# batch: the record and test sources each spend most of their time on the
# same headers (the JSON layer, the record families, GoogleTest), and each
# unit generates its own copies of the inline and template code they use,
# so a batch reads and generates them once instead of once a source. Anonymous namespaces of a
# batch's sources share one scope, so their names must not clash. g++ takes
# a coroutine frame defined in a batched source for one defined in a header
# and warns that its type has internal linkage; that warning is meaningless
# in a batch and is turned off there.
#
# The batch files are written here rather than by CMake's own unity build,
# which names each source by its absolute path: that path enters the batch's
# text, so a clone in another folder never hit ccache for a batch. Here a
# batch names its sources relative to itself, and the text is the same in
# every clone whose build folder sits at the same place in its tree. A
# source marked SKIP_UNITY_BUILD_INCLUSION, or with definitions or options
# of its own, stays a unit of its own. For the same reason a definition that
# holds an absolute path (a test's data folder) is given to the one source
# that reads it, never to a whole target: every unit it reaches would miss
# the cache in another clone. The
# batches are made once the folder's list is read, so sources added to the
# target after this call are batched too.
option(TESSALINE_UNITY "Compile record, page and test sources in batches" ON)
# A fixed number, never derived from the machine: the batch files' text
# depends on it, and a clone elsewhere must write the same files to hit the
# cache. A batch of sixteen test sources takes 0.74 of the CPU time of its
# two batches of eight, since the copies of inline and template code each
# unit generates are most of a test unit's code; a library batch at -O1
# gains less (0.88 to 1.00) but loses nothing.
set(TESSALINE_BATCH_SIZE 16 CACHE STRING "Sources a batch compiles together")
# Test code (the test programs and their fakes, `test_support`) compiles
# at -O0, where a unit's time is mostly the inline and template copies it
# generates again, so larger batches keep gaining: a test program's sources
# in batches of 32 take less CPU time than in batches of 16 (the figures
# are in docs/build.md). A unit then peaks at 3.3 GB, so two compilers and
# a link still fit a CI machine's memory. Fixed for the same reason as the
# size above.
set(TESSALINE_TEST_BATCH_SIZE 32 CACHE STRING "Sources a batch of test code compiles together")
function(tessaline_batched target)
  get_target_property(batched ${target} TESSALINE_BATCHED)
  if(TESSALINE_UNITY AND NOT batched)
    set_target_properties(${target} PROPERTIES TESSALINE_BATCHED ON)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # A deferred call reads its arguments when it runs, so the name goes in
    # as text now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessaline_write_batches [[${target}]])")
  endif()
endfunction()

# The line of a batch file in `batch_dir` that includes the source at the
# absolute `path`: by its path relative to the batch, never the absolute
# one, so that the text is the same in every clone.
function(tessaline_batch_include out batch_dir path)
  file(RELATIVE_PATH relative ${batch_dir} ${path})
  set(${out} "#include \"${relative}\"" PARENT_SCOPE)
endfunction()

# Writes a batch file of the given text, only when the text changes, so a
# new configure rebuilds nothing.
function(tessaline_write_batch file body)
  file(CONFIGURE OUTPUT ${file} CONTENT "// Generated by tessaline_batched: one compile for these sources.\n${body}\n")
endfunction()

function(_tessaline_write_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/batches)
  set(kept)
  set(includes)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
    get_source_file_property(options ${path} COMPILE_OPTIONS)
    if(NOT source MATCHES "\\.cpp$" OR skip OR definitions OR options)
      list(APPEND kept ${source})
      continue()
    endif()
    tessaline_batch_include(line ${batch_dir} ${path})
    list(APPEND includes "${line}")
  endforeach()
  list(LENGTH includes count)
  get_target_property(size ${target} TESSALINE_BATCH_SIZE)
  if(NOT size)
    set(size ${TESSALINE_BATCH_SIZE})
  endif()
  if(NOT size MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "batch size of ${target} must be a positive whole number, not '${size}'")
  endif()
  set(batches)
  set(index 0)
  set(start 0)
  while(start LESS count)
    list(SUBLIST includes ${start} ${size} chunk)
    list(JOIN chunk "\n" body)
    set(file ${batch_dir}/${target}_${index}.cpp)
    tessaline_write_batch(${file} "${body}")
    list(APPEND batches ${file})
    math(EXPR index "${index} + 1")
    math(EXPR start "${start} + ${size}")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# Flags of code that only tests run: the tests themselves and their fakes
# (`test_support`). Line tables are enough to read a failing test's stack;
# full debug info roughly doubles test compile time. Sanitizer builds keep
# the full set. The code under test is optimised in its own library; a
# test's own tables of cases and coroutines, and the fakes' record readers
# and handlers, gain nothing from optimising: most of a test unit's compile
# time went to it (-O1 took a batch of record tests 47 CPU seconds, -O0 32).
function(tessaline_test_code_options target)
  if(NOT TESSALINE_SANITIZE)
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Flags of the programs only tests start (the pages' test servers, the fake
# platform's sign-in server, the window tests' helpers): their own sources
# are fixtures and routing at test code's level, while the libraries they
# link stay optimised. Outside the default build they keep that build's
# level, so a Release build still gives load measurements by hand an
# optimised server.
function(tessaline_test_program_options target)
  if(NOT TESSALINE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# No precompiled headers: with sources compiled in batches, the third-party
# headers (GoogleTest, Asio, uuid, fmt, the standard library) are a small
# part of a unit. One precompiled header of them, shared by the six largest
# test programs, took their 20 units from 579 to 562 CPU seconds, and its
# own compile (13 s, 190 MB) ate the rest; one of Asio and Beast took the
# network library's four largest units from 89 to 84, for 13 s of its own
# compile. It would also make ccache in another clone depend on the
# header's own compile hitting there: GCC does not write the same
# precompiled header twice.

# A GoogleTest executable registered with CTest, its sources compiled in
# batches: test sources of one program read the same headers (GoogleTest,
# the records, Asio), which at -O0 is most of their compile time.
function(tessaline_add_tests target)
  add_executable(${target} ${ARGN})
  tessaline_target_options(${target})
  set_target_properties(${target} PROPERTIES TESSALINE_BATCH_SIZE ${TESSALINE_TEST_BATCH_SIZE})
  tessaline_batched(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock test_eventually)
  tessaline_test_code_options(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()

find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(date REQUIRED)
