# The embedded front end: the pinned npm packages (web/), the esbuild
# bundles, and the generated table of every file, built as one assembler
# object so that a changed file re-assembles that object alone.
#
#   1. web/install runs `npm ci` when web/node_modules is older than the lock.
#   2. web/build.mjs bundles web/bundles/*.js with esbuild into the build
#      folder and writes the mermaid VERSION note there.
#   3. asset_table_gen (a host program built first) writes the table from
#      the assets folder, that build folder and web/assets.manifest.
enable_language(ASM)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
find_program(NODE_PROGRAM node REQUIRED)

set(TESSALINE_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TESSALINE_WEB_OUT ${CMAKE_BINARY_DIR}/web/out)
set(web_modules_stamp ${CMAKE_BINARY_DIR}/web/modules.stamp)
set(web_bundles_stamp ${CMAKE_BINARY_DIR}/web/bundles.stamp)

add_custom_command(
  OUTPUT ${web_modules_stamp}
  COMMAND ${TESSALINE_WEB_DIR}/install
  COMMAND ${CMAKE_COMMAND} -E touch ${web_modules_stamp}
  DEPENDS ${TESSALINE_WEB_DIR}/package.json ${TESSALINE_WEB_DIR}/package-lock.json ${TESSALINE_WEB_DIR}/install
  COMMENT "npm ci (web/) when the lock changed"
  VERBATIM)

file(GLOB_RECURSE web_bundle_sources CONFIGURE_DEPENDS ${TESSALINE_WEB_DIR}/bundles/*.js ${TESSALINE_WEB_DIR}/bundles/*.mjs)
add_custom_command(
  OUTPUT ${web_bundles_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TESSALINE_WEB_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSALINE_WEB_OUT}
  COMMAND ${NODE_PROGRAM} ${TESSALINE_WEB_DIR}/build.mjs ${TESSALINE_WEB_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${web_bundles_stamp}
  DEPENDS ${web_modules_stamp} ${TESSALINE_WEB_DIR}/build.mjs ${web_bundle_sources}
  COMMENT "esbuild: the bundled front-end scripts"
  VERBATIM)

add_executable(asset_table_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_link_libraries(asset_table_gen PRIVATE OpenSSL::Crypto)
tessaline_target_options(asset_table_gen)

# Every file of the assets folder is an asset: a file another library adds
# there arrives in the table at the next build without touching this list.
file(GLOB_RECURSE tessaline_ui_asset_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/*)
# Files whose home is another library, served from the table under their own
# name. The design-token sheet belongs to the sign-in kit, whose refusal page
# inlines it; the pages link the very same file as tokens.css.
set(TESSALINE_UI_KIT_TOKENS ${PROJECT_SOURCE_DIR}/morvane-app-kit/catalogue/tokens.css)
set(TESSALINE_UI_ASSET_TABLE ${CMAKE_CURRENT_BINARY_DIR}/ui_asset_table.S)
add_custom_command(
  OUTPUT ${TESSALINE_UI_ASSET_TABLE}
  COMMAND asset_table_gen
          --out ${TESSALINE_UI_ASSET_TABLE}
          --depfile ${CMAKE_CURRENT_BINARY_DIR}/ui_asset_table.d
          --root ${CMAKE_CURRENT_SOURCE_DIR}/assets
          --root ${TESSALINE_WEB_OUT}
          --file tokens.css=${TESSALINE_UI_KIT_TOKENS}
          --manifest ${TESSALINE_WEB_DIR}/assets.manifest
          --modules ${TESSALINE_WEB_DIR}/node_modules
  DEPENDS asset_table_gen ${web_bundles_stamp} ${TESSALINE_WEB_DIR}/assets.manifest ${tessaline_ui_asset_files}
          ${TESSALINE_UI_KIT_TOKENS}
  DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/ui_asset_table.d
  COMMENT "The embedded front-end table"
  VERBATIM)

# The table is an object library of its own, with no dependencies, so its
# steps run at the start of a cold build rather than after the libraries the
# pages stand on.
add_library(tessaline_ui_asset_table OBJECT ${TESSALINE_UI_ASSET_TABLE})
