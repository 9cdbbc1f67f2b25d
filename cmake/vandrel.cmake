# vandrel_component(NAME DEPS <libs...> TEST_DEPS <libs...>)
# A static library from src/*.cpp with public headers in include/, and one test
# program from tests/*_test.cpp registered with CTest under the label NAME.
function(vandrel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(tests)
    add_executable(${name}-tests ${tests})
    target_include_directories(${name}-tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                     "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} vandrel-testing GTest::gtest GTest::gmock
                                                GTest::gtest_main)
    gtest_discover_tests(${name}-tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${name} TIMEOUT 600)
  endif()
endfunction()
