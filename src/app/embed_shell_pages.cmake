# Writes a C++ source holding the shell's own pages (shell-pages/) as byte
# arrays, read at configure time; the folder's files are configure
# dependencies, so an edited page configures and builds again.
#
# Further arguments name files kept elsewhere as NAME=PATH (the font subset,
# kept in src/app/fonts/ so that it is there without the npm packages); one
# that is missing is left out with a note.
function(tessaline_embed_shell_pages out_source folder)
  file(GLOB files RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/*)
  set(paths "")
  foreach(name IN LISTS files)
    list(APPEND paths "${name}=${folder}/${name}")
  endforeach()
  foreach(extra IN LISTS ARGN)
    string(FIND "${extra}" "=" equals)
    string(SUBSTRING "${extra}" 0 ${equals} name)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${extra}" ${after} -1 path)
    if(EXISTS ${path})
      list(APPEND paths "${name}=${path}")
    else()
      message(STATUS "shell pages: ${path} is missing (run scripts/bootstrap); ${name} is left out")
    endif()
  endforeach()
  list(SORT paths)
  set(body "")
  set(entries "")
  set(index 0)
  foreach(entry IN LISTS paths)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} name)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${entry}" ${after} -1 path)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    # Without the Command key (every system but macOS) a page's key caps
    # name Control: "New tab (⌘T)" reads "New tab (Ctrl+T)".
    if(NOT APPLE AND name MATCHES "\\.html$")
      file(READ ${path} text)
      string(REPLACE "⌘" "Ctrl+" text "${text}")
      set(path ${CMAKE_CURRENT_BINARY_DIR}/shell-pages-here/${name})
      file(WRITE ${path} "${text}")
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char file_${index}[] = {${bytes} 0};\n")
    string(APPEND entries "  files.emplace(\"/${name}\", std::string(reinterpret_cast<const char*>(file_${index}), ${size}));\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${out_source} CONTENT "// Generated from shell-pages/ at configure time.
#include \"tessaline_desktop/app_context.hpp\"

namespace tessaline_desktop {
namespace {
${body}}  // namespace

ShellFileSources embedded_shell_files() {
  ShellFileSources files;
${entries}  return files;
}

}  // namespace tessaline_desktop
")
endfunction()
