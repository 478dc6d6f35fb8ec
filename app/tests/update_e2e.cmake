# The program as the updates end-to-end test runs it: the same code, but its updater asks an HTTPS
# server of the test's own on 127.0.0.1, trusts that server's self-signed certificate and verifies
# packages against a signing key made here. Keys and certificate are generated for this build folder
# and never leave it.
set(dir ${CMAKE_CURRENT_BINARY_DIR}/update-e2e)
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
execute_process(COMMAND base64 -w0 ${dir}/minisign.pub OUTPUT_VARIABLE update_e2e_pubkey)
# One port per build folder, so that two build folders on one machine do not meet.
string(SHA1 digest ${CMAKE_BINARY_DIR})
string(SUBSTRING ${digest} 0 4 digest)
math(EXPR update_e2e_port "0x${digest} % 20000 + 40000")

set(update_e2e_host "https://127.0.0.1:${update_e2e_port}")
set(update_e2e_ca_file ${dir}/tls.crt)
file(CONFIGURE OUTPUT ${dir}/build_settings.cpp CONTENT
"#include <string>\nnamespace dk::framework {\nstd::string update_host() { return R\"DKS(@update_e2e_host@)DKS\"; }\nstd::string update_pubkey() { return R\"DKS(@update_e2e_pubkey@)DKS\"; }\nstd::string update_ca_file() { return R\"DKS(@update_e2e_ca_file@)DKS\"; }\nstd::string default_secret() { return R\"DKS(@DK_DEFAULT_SECRET@)DKS\"; }\n}\n"
  @ONLY)
# Its own build settings come first, so the linker never takes the framework's.
add_executable(dorrinkale_update_e2e main.cpp ${dir}/build_settings.cpp)
target_link_libraries(dorrinkale_update_e2e PRIVATE dk_app dk_window_gtk dk_tray_gtk dk_web_assets dk_sensevoice_ggml)
# What the test needs to know of this program.
file(GENERATE OUTPUT ${dir}/settings.json CONTENT
"{\"port\": ${update_e2e_port}, \"tlsKey\": \"${dir}/tls.key\", \"tlsCert\": \"${dir}/tls.crt\", \"signingKey\": \"${dir}/minisign.key\", \"program\": \"$<TARGET_FILE:dorrinkale_update_e2e>\"}\n")
