# dk_embed_script(<file.js> <out.cpp> <namespace> <symbol>)
# Compiles a page script into the program as `const char* const <namespace>::<symbol>`; the build
# is configured again whenever the script changes.
function(dk_embed_script js out ns symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${js})
  file(READ ${js} dk_script_text)
  file(RELATIVE_PATH dk_script_name ${CMAKE_SOURCE_DIR} ${js})
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from @dk_script_name@.
namespace @ns@ {
extern const char* const @symbol@;
const char* const @symbol@ = R\"DKJS(@dk_script_text@)DKJS\";
}
" @ONLY)
endfunction()
