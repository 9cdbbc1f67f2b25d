# vandrel_test_program(TARGET)
# A test program's own code is compiled without optimisation in every tree:
# what it tests (the libraries) keeps the tree's settings, and optimising the
# tests' templates took about half the release build's time.
function(vandrel_test_program target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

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
    vandrel_test_program(${name}-tests)
    target_include_directories(${name}-tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                     "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} vandrel-testing GTest::gtest GTest::gmock
                                                GTest::gtest_main)
    gtest_discover_tests(${name}-tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${name} TIMEOUT 1800)
  endif()
endfunction()

# vandrel_fuzz_target(NAME LABEL <label> SOURCES <files...> LIBS <libs...>
#                     [SECONDS <s>] [MAX_LEN <bytes>] [TIMEOUT <s>] [SEEDS <command...>])
# One libFuzzer target. In a tree configured with VANDREL_FUZZ=ON (clang) it is
# an executable built with the fuzzer and the address sanitizer, part of the
# target vandrel-fuzz-targets. In the plain tree it is the test <label>.NAME,
# which runs that executable for SECONDS (default 20) after the test fuzz.build
# has built every target once in ${CMAKE_BINARY_DIR}/fuzz. SEEDS is a command
# run with a folder to fill with starting inputs appended. The sanitizer tree
# registers nothing: the targets carry their own sanitizers.
function(vandrel_fuzz_target name)
  cmake_parse_arguments(ARG "" "LABEL;SECONDS;MAX_LEN;TIMEOUT" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(VANDREL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tools/testing/include")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    if(NOT TARGET vandrel-fuzz-targets)
      add_custom_target(vandrel-fuzz-targets)
    endif()
    add_dependencies(vandrel-fuzz-targets ${name})
    return()
  endif()
  if(VANDREL_SANITIZE)
    return()
  endif()
  foreach(pair "SECONDS;20" "MAX_LEN;65536" "TIMEOUT;10")
    list(GET pair 0 key)
    if(NOT ARG_${key})
      list(GET pair 1 ARG_${key})
    endif()
  endforeach()
  set(fuzz_dir "${CMAKE_BINARY_DIR}/fuzz")
  get_property(build_registered GLOBAL PROPERTY VANDREL_FUZZ_BUILD_TEST)
  if(NOT build_registered)
    set_property(GLOBAL PROPERTY VANDREL_FUZZ_BUILD_TEST ON)
    # Built first: every run waits for it, and it takes several processors.
    add_test(NAME fuzz.build COMMAND bash "${CMAKE_SOURCE_DIR}/cmake/fuzz/build.sh" "${CMAKE_SOURCE_DIR}" "${fuzz_dir}")
    set_tests_properties(fuzz.build PROPERTIES LABELS fuzz FIXTURES_SETUP vandrel-fuzz-build TIMEOUT 2400
                                               COST 10000 PROCESSORS 4)
  endif()
  file(RELATIVE_PATH where "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${ARG_LABEL}.${name}
           COMMAND bash "${CMAKE_SOURCE_DIR}/cmake/fuzz/run.sh" "${fuzz_dir}/${where}/${name}" ${ARG_SECONDS}
                   ${ARG_MAX_LEN} ${ARG_TIMEOUT} "${fuzz_dir}/corpus/${name}" ${ARG_SEEDS})
  set_tests_properties(${ARG_LABEL}.${name} PROPERTIES LABELS "${ARG_LABEL};fuzz" FIXTURES_REQUIRED vandrel-fuzz-build
                                                       SKIP_RETURN_CODE 77 TIMEOUT 1800 COST 500)
endfunction()

# vandrel_embed_text(TARGET <target> INPUT <file> NAMESPACE <ns> NAME <name>)
# Compiles the file INPUT into TARGET as `const std::string_view NS::NAME`
# holding its bytes exactly; the file stays the one source of the text, and
# the target is rebuilt when it changes.
function(vandrel_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;INPUT;NAMESPACE;NAME" "" ${ARGN})
  get_filename_component(input "${ARG_INPUT}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE}
                             -DNAME=${ARG_NAME} -P "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
                     DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
                     COMMENT "Embedding ${ARG_INPUT}" VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${output}")
  # Every embedded text names its bytes alike, so each is compiled on its own.
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
