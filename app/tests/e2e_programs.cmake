# The program as the end-to-end tests run it: the same code, but its updater asks an HTTPS server of
# the test's own on 127.0.0.1, trusts that server's self-signed certificate and verifies packages
# against a signing key made here, and its interface's website (model downloads) is a plain HTTP
# server of the test's own on the next port. Keys and certificate are generated for this build folder
# and never leave it. A second copy reports a later version: the program an update installs.
set(dir ${CMAKE_CURRENT_BINARY_DIR}/e2e)
file(MAKE_DIRECTORY ${dir})
if(NOT EXISTS ${dir}/minisign.key OR NOT EXISTS ${dir}/minisign.pub)
  execute_process(COMMAND minisign -G -W -f -p ${dir}/minisign.pub -s ${dir}/minisign.key
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update test key")
  endif()
endif()
if(NOT EXISTS ${dir}/tls.key OR NOT EXISTS ${dir}/tls.crt)
  execute_process(COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${dir}/tls.key -out ${dir}/tls.crt -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the update test certificate")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${dir}/minisign.pub OUTPUT_VARIABLE e2e_pubkey)
# Two ports per build folder, so that two build folders on one machine do not meet.
string(SHA1 digest ${CMAKE_BINARY_DIR})
string(SUBSTRING ${digest} 0 4 digest)
math(EXPR e2e_update_port "0x${digest} % 20000 + 40000")
math(EXPR e2e_website_port "${e2e_update_port} + 1")

set(e2e_update_host "https://127.0.0.1:${e2e_update_port}")
set(e2e_website "http://127.0.0.1:${e2e_website_port}")
set(e2e_ca_file ${dir}/tls.crt)
file(CONFIGURE OUTPUT ${dir}/build_settings.cpp CONTENT
"#include <string>\nnamespace dk::framework {\nstd::string update_host() { return R\"DKS(@e2e_update_host@)DKS\"; }\nstd::string update_pubkey() { return R\"DKS(@e2e_pubkey@)DKS\"; }\nstd::string update_ca_file() { return R\"DKS(@e2e_ca_file@)DKS\"; }\nstd::string default_secret() { return R\"DKS(@DK_DEFAULT_SECRET@)DKS\"; }\n}\n"
  @ONLY)

# The interface built for the test's website; without the interface's packages, the shipped one.
set(e2e_assets dk_web_assets)
if(COMMAND dk_web_build)
  dk_web_build(${dir}/ui-dist ${e2e_website})
  dk_asset_table(dk_web_assets_e2e DIR ${dir}/ui-dist FUNCTION dk::assets::web_assets DEPENDS ${dir}/ui-dist.stamp)
  set(e2e_assets dk_web_assets_e2e)
endif()

# Its own build settings (and, for the later version, its own context) come first, so the linker
# never takes the framework's.
add_executable(dorrinkale_e2e main.cpp ${dir}/build_settings.cpp)
add_executable(dorrinkale_e2e_next main.cpp ${dir}/build_settings.cpp ${CMAKE_SOURCE_DIR}/framework/context.cpp)
target_compile_definitions(dorrinkale_e2e_next PRIVATE "DK_APP_VERSION=1,5,0")
foreach(program dorrinkale_e2e dorrinkale_e2e_next)
  target_link_libraries(${program} PRIVATE dk_app dk_window_gtk dk_tray_gtk ${e2e_assets} dk_sensevoice_ggml)
endforeach()
# What the tests need to know of these programs.
file(GENERATE OUTPUT ${dir}/settings.json CONTENT
"{\"updatePort\": ${e2e_update_port}, \"websitePort\": ${e2e_website_port}, \"tlsKey\": \"${dir}/tls.key\", \"tlsCert\": \"${dir}/tls.crt\", \"signingKey\": \"${dir}/minisign.key\", \"program\": \"$<TARGET_FILE:dorrinkale_e2e>\", \"nextProgram\": \"$<TARGET_FILE:dorrinkale_e2e_next>\", \"nextVersion\": \"1.5.0\"}\n")
