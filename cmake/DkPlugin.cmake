# dk_add_plugin(<name> SOURCES <file>... [LIBS <target>...] [PRIVATE_LIBS <target>...])
# The library of one plugin, `dk_plugin_<name>`, for a folder plugins/<name>/ or
# framework/plugins/<name>/ (the plugin's registered name, '-' written '_'). It links the framework
# (and LIBS) publicly and PRIVATE_LIBS privately, and joins the program: app/ links every plugin
# made here, so a new plugin is its folder plus the one line in app/plugins.cpp that registers it.
function(dk_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT P_SOURCES)
    message(FATAL_ERROR "dk_add_plugin(${name}): no SOURCES")
  endif()
  set(target dk_plugin_${name})
  add_library(${target} STATIC ${P_SOURCES})
  target_link_libraries(${target} PUBLIC dk_framework ${P_LIBS})
  if(P_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${P_PRIVATE_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY DK_PLUGIN_TARGETS ${target})
endfunction()
