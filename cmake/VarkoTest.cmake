# One helper registers every GoogleTest suite, so each test shows in ctest by name.
include(GoogleTest)
find_package(GTest REQUIRED)

# Under ThreadSanitizer every suite, and every program a suite starts with its
# environment, reads the one suppressions file, however ctest is run.
set(varko_test_environment)
if(VARKO_SANITIZE MATCHES "thread")
  set(varko_test_environment ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
endif()

# varko_test(NAME SOURCES a.cc b.cc LIBS lib... [LABELS l...] [TIMEOUT s])
function(varko_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # Shared helpers: #include "support/....h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Sanitized code runs several times slower; the limit is for hangs, not for speed.
  if(VARKO_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  # An empty value would be dropped on the way and shift the names after it.
  if(T_LABELS)
    # Several labels must reach ctest as one list, not as further property names.
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties} ${varko_test_environment})
endfunction()
