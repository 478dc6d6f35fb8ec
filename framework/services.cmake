# The desktop services the application shell relies on: URLs, menus and the tray, single instance,
# deep links and launch at login; the tray's GTK backend apart.
pkg_check_modules(DK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_library(dk_framework_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp)
target_link_libraries(dk_framework_services PUBLIC dk_framework PkgConfig::DK_PIXBUF)

add_library(dk_tray_gtk STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk.tray.cpp)
target_link_libraries(dk_tray_gtk PUBLIC dk_framework_services PkgConfig::GTK3 PkgConfig::APPINDICATOR)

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
