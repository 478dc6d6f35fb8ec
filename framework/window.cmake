# Windows and web views (window.hpp): the shared layer, the headless backend and the GTK backend.

# The page's init script, compiled in.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webview_init.js)
file(READ ${CMAKE_CURRENT_LIST_DIR}/webview_init.js dk_init_script)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/webview_init_script.cpp CONTENT
"// Generated from framework/webview_init.js.
namespace dk::framework::webview {
extern const char* const kInitScriptSource;
const char* const kInitScriptSource = R\"DKJS(@dk_init_script@)DKJS\";
}
" @ONLY)

add_library(dk_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless.window.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/webview_init_script.cpp)
target_link_libraries(dk_window PUBLIC nlohmann_json::nlohmann_json dk_log Threads::Threads)

add_library(dk_window_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk.window.cpp)
target_link_libraries(dk_window_gtk PUBLIC dk_window dk_assets PkgConfig::GTK3 PkgConfig::WEBKIT)

dk_add_test(window_tests LABELS windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/window_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/webview_test.cpp
  LIBS dk_window)
