# The web interface's build (Vite) into the build folder, rerun only when its sources change.
# Sets DK_WEB_DIST to the output folder and DK_WEB_DEPENDS to the file that marks a finished build.
# Without the interface's packages (scripts/setup.sh installs them) the configuration fails: a
# program without its interface is of no use. Only a build that asks for no interface
# (-DDK_WITH_UI=OFF, for the native tests alone) leaves both unset and carries a placeholder page.
set(dk_ui_dir ${CMAKE_SOURCE_DIR}/ui)
if(NOT DK_WITH_UI)
  message(STATUS "DK_WITH_UI is OFF: the program carries a placeholder page in place of the interface")
  return()
endif()
if(NOT EXISTS ${dk_ui_dir}/node_modules/vite/bin/vite.js)
  message(FATAL_ERROR "ui/node_modules is missing, so the web interface cannot be built: run scripts/setup.sh "
    "to install the interface's packages, or configure with -DDK_WITH_UI=OFF for a build of the native "
    "tests alone (its program shows a placeholder page)")
endif()

# dk_web_build(<output folder> <website>): a build of the interface whose maker's website (links,
# model downloads) is <website>; the file marking a finished build is <output folder>.stamp.
function(dk_web_build dist website)
  set(dk_ui_dir ${CMAKE_SOURCE_DIR}/ui)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dk_ui_dir}/src/* ${dk_ui_dir}/public/*)
  list(FILTER sources EXCLUDE REGEX "\\.test\\.ts$")
  add_custom_command(
    OUTPUT ${dist}.stamp
    COMMAND ${CMAKE_COMMAND} -E env DK_WEBSITE=${website}
            ${DK_NODE} ${dk_ui_dir}/node_modules/vite/bin/vite.js build --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${dist}.stamp
    DEPENDS ${sources} ${dk_ui_dir}/index.html ${dk_ui_dir}/vite.config.ts ${dk_ui_dir}/tsconfig.json
            ${dk_ui_dir}/package-lock.json
    WORKING_DIRECTORY ${dk_ui_dir}
    COMMENT "Building the web interface for ${website}"
    VERBATIM)
endfunction()

find_program(DK_NODE node REQUIRED)
set(DK_WEB_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(DK_WEB_DEPENDS ${DK_WEB_DIST}.stamp)
dk_web_build(${DK_WEB_DIST} ${DK_UPDATE_HOST})
