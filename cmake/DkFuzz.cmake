# dk_add_fuzz(<name> SOURCES <file>... [LIBS <target>...] [SECONDS <s>] [MAX_LEN <bytes>])
# One libFuzzer target, `fuzz_<name>`, built only with DK_FUZZ (clang). Its ctest of the same name,
# labelled "fuzz", runs it for a few seconds over the seeds tools/fuzz/make_seeds.py writes to
# <build>/fuzz-seeds/<name>, so a reader that breaks again fails the test command.
# MAX_LEN: the longest input the fuzzer makes, for readers whose limits (nesting depth, field
# counts) lie past libFuzzer's own guess; written beside the binary as `fuzz_<name>.options`, the
# flags every runner (tools/fuzz/run_target.sh, bench/fuzz/run.sh) adds.
function(dk_add_fuzz name)
  cmake_parse_arguments(F "" "SECONDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT DK_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  # One folder for all targets, where bench/fuzz/run.sh finds them.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_bin)
  add_dependencies(dk_fuzz_targets ${target})
  set(options_file ${CMAKE_BINARY_DIR}/fuzz_bin/${target}.options)
  if(F_MAX_LEN)
    file(WRITE ${options_file} "-max_len=${F_MAX_LEN}\n")
  else()
    file(REMOVE ${options_file})
  endif()
  add_test(NAME ${target} COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fuzz/run_target.sh
    $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/fuzz-seeds/${name} ${F_SECONDS})
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 300 FIXTURES_REQUIRED fuzz_seeds)
endfunction()

# The seeds every target starts from, written once per ctest run; `dk_fuzz_targets` builds every target.
function(dk_fuzz_seeds)
  if(NOT DK_FUZZ)
    return()
  endif()
  add_custom_target(dk_fuzz_targets)
  add_test(NAME fuzz_seeds COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/fuzz/make_seeds.py
    --out ${CMAKE_BINARY_DIR}/fuzz-seeds)
  set_tests_properties(fuzz_seeds PROPERTIES LABELS fuzz TIMEOUT 300 FIXTURES_SETUP fuzz_seeds)
endfunction()
