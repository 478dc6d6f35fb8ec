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

add_library(dk_window_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk.window.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk.app.cpp)
target_link_libraries(dk_window_gtk PUBLIC dk_window_host dk_assets PkgConfig::GTK3 PkgConfig::WEBKIT)

dk_add_test(window_tests LABELS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/window_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/webview_test.cpp
  LIBS dk_window)

# The contract check: a page bundled from the pinned @tauri-apps/api package, run in WebKitGTK on a
# private X display.
set(dk_ui ${CMAKE_SOURCE_DIR}/ui)
if(DK_BUILD_TESTS AND EXISTS ${dk_ui}/node_modules/esbuild/bin/esbuild AND EXISTS ${dk_ui}/node_modules/@tauri-apps/api)
  find_program(DK_NODE node REQUIRED)
  set(dk_contract_web ${CMAKE_CURRENT_BINARY_DIR}/contract-web)
  add_custom_command(
    OUTPUT ${dk_contract_web}/index.html ${dk_contract_web}/assets/index.js
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dk_contract_web}/assets
    COMMAND ${CMAKE_COMMAND} -E copy ${dk_ui}/contract/index.html ${dk_contract_web}/index.html
    COMMAND ${DK_NODE} ${dk_ui}/node_modules/esbuild/bin/esbuild ${dk_ui}/contract/main.js --bundle --format=esm
            --log-level=warning --outfile=${dk_contract_web}/assets/index.js
    DEPENDS ${dk_ui}/contract/main.js ${dk_ui}/contract/index.html ${dk_ui}/package-lock.json
    WORKING_DIRECTORY ${dk_ui}
    COMMENT "Bundling the contract page"
    VERBATIM)
  dk_asset_table(dk_contract_assets DIR ${dk_contract_web} FUNCTION dk::contract::assets
    DEPENDS ${dk_contract_web}/index.html ${dk_contract_web}/assets/index.js)
  add_executable(gtk_contract_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gtk_contract_test.cpp)
  target_link_libraries(gtk_contract_tests PRIVATE dk_window_gtk dk_contract_assets GTest::gtest GTest::gtest_main)
  dk_add_script_test(gtk_contract LABELS windows TIMEOUT 180
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/with_xvfb.sh -- $<TARGET_FILE:gtk_contract_tests>)
else()
  message(STATUS "ui/node_modules is missing: the WebKitGTK contract check is not built (run scripts/setup.sh)")
endif()
