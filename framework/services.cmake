# The desktop services the application shell relies on: URLs, menus and the tray, single instance,
# deep links and launch at login; the tray's GTK backend apart.
pkg_check_modules(DK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# The page script of "prevent-default", compiled in.
dk_embed_script(${CMAKE_CURRENT_LIST_DIR}/prevent_default.js ${CMAKE_CURRENT_BINARY_DIR}/prevent_default_script.cpp
  dk::framework::prevent_default kScriptSource)

add_library(dk_framework_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prevent_default.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/prevent_default_script.cpp)
target_link_libraries(dk_framework_services PUBLIC dk_framework PkgConfig::DK_PIXBUF PRIVATE dk_utils)

add_library(dk_tray_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk.tray.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk.menu.cpp)
target_link_libraries(dk_tray_gtk PUBLIC dk_framework_services PkgConfig::GTK3 PkgConfig::APPINDICATOR)

# The tray's GTK backend on a private X display and session bus.
if(DK_BUILD_TESTS)
  add_executable(gtk_tray_tests ${CMAKE_CURRENT_LIST_DIR}/tests/gtk_tray_test.cpp)
  target_link_libraries(gtk_tray_tests PRIVATE dk_tray_gtk GTest::gtest_main)
  dk_add_script_test(gtk_tray LABELS shell TIMEOUT 120
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/with_xvfb.sh -- dbus-run-session -- $<TARGET_FILE:gtk_tray_tests>)
endif()

dk_add_test(framework_services_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/url_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/menu_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/single_instance_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/autostart_test.cpp
  LIBS dk_framework_services)

# Window geometry saved at exit, and its commands.
add_library(dk_window_state_plugin STATIC ${CMAKE_CURRENT_LIST_DIR}/window_state_plugin.cpp)
target_link_libraries(dk_window_state_plugin PUBLIC dk_framework dk_window_host)
dk_add_test(window_state_plugin_tests LABELS shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_state_plugin_test.cpp
  LIBS dk_window_state_plugin)

# The page script against a stand-in window in Node.
find_program(DK_NODE_PROGRAM node)
if(DK_NODE_PROGRAM)
  dk_add_script_test(prevent_default_script LABELS shell
    COMMAND ${DK_NODE_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/tests/prevent_default_test.mjs ${CMAKE_CURRENT_LIST_DIR}/prevent_default.js)
endif()
