# dk_add_test(<name> LABELS <label> SOURCES <file>... [LIBS <target>...] [TIMEOUT <s>] [SERIAL])
# Builds one GoogleTest binary and registers every case as its own ctest, labelled by module.
include(GoogleTest)
find_package(GTest REQUIRED)
enable_testing()

# A GTK or GLib assertion in a test's output (its own GTK calls, or the program's log that a script
# prints) fails the test whatever its exit code. Scripts that keep the program's output in files
# check them with framework/tests/no_glib_criticals.sh, which reads the same pattern.
file(STRINGS ${CMAKE_SOURCE_DIR}/framework/tests/glib_criticals.regex DK_GLIB_CRITICALS LIMIT_COUNT 1)

function(dk_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT DK_BUILD_TESTS)
    return()
  endif()
  # One label: gtest_discover_tests splits a list apart and would read the rest as property names.
  list(LENGTH T_LABELS n_labels)
  if(NOT n_labels EQUAL 1)
    message(FATAL_ERROR "dk_add_test(${name}): exactly one label, got '${T_LABELS}'")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A case that calls GTEST_SKIP (its service cannot be had here) reports skipped, not passed.
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    FAIL_REGULAR_EXPRESSION "${DK_GLIB_CRITICALS}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# dk_add_script_test(<name> LABELS <label>... COMMAND <cmd>... [TIMEOUT <s>])
# A shell-level test (end-to-end scripts run against the built program).
function(dk_add_script_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "LABELS;COMMAND;ENV" ${ARGN})
  if(NOT DK_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "DK_SOURCE_DIR=${CMAKE_SOURCE_DIR};DK_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}"
    SKIP_RETURN_CODE 77 FAIL_REGULAR_EXPRESSION "${DK_GLIB_CRITICALS}")
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
