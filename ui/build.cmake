# The web interface's build (Vite) into the build folder, rerun only when its sources change.
# Sets DK_WEB_DIST to the output folder and DK_WEB_DEPENDS to the file that marks a finished build;
# leaves both unset when the interface's packages are not installed (scripts/setup.sh installs them).
set(dk_ui_dir ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${dk_ui_dir}/node_modules/vite/bin/vite.js)
  find_program(DK_NODE node REQUIRED)
  set(dk_ui_dist ${CMAKE_BINARY_DIR}/ui/dist)
  set(dk_ui_stamp ${CMAKE_BINARY_DIR}/ui/dist.stamp)
  file(GLOB_RECURSE dk_ui_sources CONFIGURE_DEPENDS ${dk_ui_dir}/src/* ${dk_ui_dir}/public/*)
  list(FILTER dk_ui_sources EXCLUDE REGEX "\\.test\\.ts$")
  add_custom_command(
    OUTPUT ${dk_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E env DK_WEBSITE=${DK_UPDATE_HOST}
            ${DK_NODE} ${dk_ui_dir}/node_modules/vite/bin/vite.js build --outDir ${dk_ui_dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${dk_ui_stamp}
    DEPENDS ${dk_ui_sources} ${dk_ui_dir}/index.html ${dk_ui_dir}/vite.config.ts ${dk_ui_dir}/tsconfig.json
            ${dk_ui_dir}/package-lock.json
    WORKING_DIRECTORY ${dk_ui_dir}
    COMMENT "Building the web interface"
    VERBATIM)
  set(DK_WEB_DIST ${dk_ui_dist})
  set(DK_WEB_DEPENDS ${dk_ui_stamp})
else()
  message(STATUS "ui/node_modules is missing: the program carries a placeholder page (run scripts/setup.sh)")
endif()
