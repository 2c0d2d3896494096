# One helper registers every test executable with CTest:
#   venule_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENVIRONMENT VAR=value ...]
#                   [LABELS label ...])
# Each GoogleTest case becomes its own CTest test, so a failure names the case.
function(venule_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  venule_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    VENULE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VENULE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props "")
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
