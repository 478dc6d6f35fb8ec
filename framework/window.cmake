# Windows and web views (window.hpp): the shared layer, the headless backend and the GTK backend.

# The page's init script, compiled in.
dk_embed_script(${CMAKE_CURRENT_LIST_DIR}/webview_init.js ${CMAKE_CURRENT_BINARY_DIR}/webview_init_script.cpp
  dk::framework::webview kInitScriptSource)

add_library(dk_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless.window.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/webview_init_script.cpp)
target_link_libraries(dk_window PUBLIC nlohmann_json::nlohmann_json dk_log Threads::Threads)

# The window layer as the application's host.
add_library(dk_window_host STATIC ${CMAKE_CURRENT_LIST_DIR}/window_host.cpp)
target_link_libraries(dk_window_host PUBLIC dk_window dk_framework dk_assets)

add_library(dk_window_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk.window.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk.pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk.app.cpp)
target_link_libraries(dk_window_gtk PUBLIC dk_window_host dk_assets dk_tray_gtk PkgConfig::GTK3 PkgConfig::WEBKIT)

dk_add_test(window_tests LABELS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/window_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/webview_test.cpp
  LIBS dk_window)

# GTK windows on a private X display with a window manager.
if(DK_BUILD_TESTS)
  add_executable(gtk_window_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gtk_window_test.cpp)
  target_link_libraries(gtk_window_tests PRIVATE dk_window_gtk GTest::gtest_main)
  dk_add_script_test(gtk_windows LABELS windows TIMEOUT 120
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/with_xvfb.sh --wm -- $<TARGET_FILE:gtk_window_tests>)
endif()

# Contract checks: pages bundled from the pinned @tauri-apps packages, run in WebKitGTK on a private
# X display against the program's host (tests/contract_page.hpp).
# dk_contract_page(<target> ENTRY <script in ui/contract> FUNCTION <C++ function> [PACKAGES <npm name>...])
# packs ui/contract/index.html with the entry bundled as /assets/index.js into an asset table;
# without ui/node_modules, or without a package the page needs beside @tauri-apps/api (setup.sh
# installs them), it makes nothing, so callers test if(TARGET ...).
function(dk_contract_page target)
  cmake_parse_arguments(C "" "ENTRY;FUNCTION" "PACKAGES" ${ARGN})
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  if(NOT DK_BUILD_TESTS OR NOT EXISTS ${ui}/node_modules/esbuild/bin/esbuild OR NOT EXISTS ${ui}/node_modules/@tauri-apps/api)
    return()
  endif()
  foreach(package IN LISTS C_PACKAGES)
    if(NOT EXISTS ${ui}/node_modules/${package}/package.json)
      message(STATUS "${package} is not installed: the contract page ${C_ENTRY} is not built (run scripts/setup.sh)")
      return()
    endif()
  endforeach()
  find_program(DK_NODE node REQUIRED)
  set(web ${CMAKE_CURRENT_BINARY_DIR}/${target}-web)
  file(GLOB scripts CONFIGURE_DEPENDS ${ui}/contract/*.js)
  add_custom_command(
    OUTPUT ${web}/index.html ${web}/assets/index.js
    COMMAND ${CMAKE_COMMAND} -E make_directory ${web}/assets
    COMMAND ${CMAKE_COMMAND} -E copy ${ui}/contract/index.html ${web}/index.html
    COMMAND ${DK_NODE} ${ui}/node_modules/esbuild/bin/esbuild ${ui}/contract/${C_ENTRY} --bundle --format=esm
            --log-level=warning --outfile=${web}/assets/index.js
    DEPENDS ${scripts} ${ui}/contract/index.html ${ui}/package-lock.json
    WORKING_DIRECTORY ${ui}
    COMMENT "Bundling the contract page ${C_ENTRY}"
    VERBATIM)
  dk_asset_table(${target} DIR ${web} FUNCTION ${C_FUNCTION} DEPENDS ${web}/index.html ${web}/assets/index.js)
endfunction()

dk_contract_page(dk_contract_assets ENTRY main.js FUNCTION dk::contract::assets)
if(TARGET dk_contract_assets)
  add_library(dk_contract_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/contract_page.cpp)
  target_link_libraries(dk_contract_harness PUBLIC dk_window_gtk)
  add_executable(gtk_contract_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gtk_contract_test.cpp)
  target_link_libraries(gtk_contract_tests PRIVATE dk_contract_harness dk_contract_assets GTest::gtest_main)
  dk_add_script_test(gtk_contract LABELS contract TIMEOUT 180
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/with_xvfb.sh -- $<TARGET_FILE:gtk_contract_tests>)
  dk_contract_page(dk_media_contract_assets ENTRY media.js FUNCTION dk::contract::media_assets)
  add_executable(media_contract_tests ${CMAKE_CURRENT_LIST_DIR}/tests/media_contract_test.cpp)
  target_link_libraries(media_contract_tests PRIVATE dk_contract_harness dk_media_contract_assets GTest::gtest_main)
  dk_add_script_test(media_contract LABELS contract TIMEOUT 180
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/with_xvfb.sh -- $<TARGET_FILE:media_contract_tests>)
else()
  message(STATUS "ui/node_modules is missing: the WebKitGTK contract checks are not built (run scripts/setup.sh)")
endif()
