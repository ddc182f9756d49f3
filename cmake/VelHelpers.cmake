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
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator every program start costs a second or more (Wine), so the whole program is
    # one test, and nothing runs at build time to list its cases; its output names each case.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    return()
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

# vel_export_package(<target> NAME <package> [DESTINATION <dir>])
# Makes <target> a package that programs outside this repository find in the installed tree alone:
# lib/cmake/<package>/<package>Config.cmake defines the imported target <package>::<package>, with
# its paths relative to that file so the tree can be moved whole. A library goes to <dir> of the
# run tree (where the run tree already keeps it); an interface library installs no file of its own.
# The target's public include directory must be given as a build-tree path
# ($<BUILD_INTERFACE:...>): the installed one is include/.
include(CMakePackageConfigHelpers)
function(vel_export_package target)
  cmake_parse_arguments(ARG "" "NAME;DESTINATION" "" ${ARGN})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_NAME})
  get_target_property(type ${target} TYPE)
  set(arch "")
  if(type STREQUAL "INTERFACE_LIBRARY")
    install(TARGETS ${target} EXPORT ${ARG_NAME}Targets INCLUDES DESTINATION include)
    set(arch ARCH_INDEPENDENT)
  else()
    install(TARGETS ${target} EXPORT ${ARG_NAME}Targets
            LIBRARY DESTINATION ${ARG_DESTINATION} RUNTIME DESTINATION ${ARG_DESTINATION}
            ARCHIVE DESTINATION lib INCLUDES DESTINATION include)
  endif()
  install(EXPORT ${ARG_NAME}Targets FILE ${ARG_NAME}Config.cmake NAMESPACE ${ARG_NAME}::
          DESTINATION lib/cmake/${ARG_NAME})
  set(version_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}ConfigVersion.cmake)
  write_basic_package_version_file(${version_file} VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                   ${arch})
  install(FILES ${version_file} DESTINATION lib/cmake/${ARG_NAME})
endfunction()
