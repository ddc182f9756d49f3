# Small helpers shared by every directory's CMakeLists.

set(VEL_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE PATH "Run tree used by the end-to-end tests")

# Installed libraries and plug-ins find their dependencies in their own directory. Windows looks
# there by itself (the loader's altered search path), so there is nothing to set.
function(vel_origin_rpath target)
  if(WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH OFF)
endfunction()

# vel_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# One GoogleTest executable; each TEST becomes its own CTest entry so ctest can run them in parallel.
function(vel_add_gtest name)
  if(NOT VEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(WIN32)
    # Test discovery reads the test list line by line and would keep text mode's CR in every name.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/gtest_stdout_lf_win32.cpp)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(props ${ARG_PROPERTIES})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(props)
    set(props PROPERTIES ${props})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
    DISCOVERY_TIMEOUT 120
    ${props})
endfunction()

# vel_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <dir>)
# The sources define LLVMFuzzerTestOneInput. With VEL_FUZZ (clang) a libFuzzer binary <name> is built;
# always a replay binary <name>_replay is built and the corpus is replayed as part of the test run.
function(vel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(VEL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY VEL_FUZZERS "${name}|${ARG_CORPUS}")
  endif()
  if(VEL_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()
