# tovra_component(<name> DEPS <targets...> [TEST_DEPS <targets...>]
#                 [TEST_PROPERTIES <prop value...>] [TEST_LAUNCHER <command...>])
# Builds the library tovra_<name> (of TOVRA_LIBRARY_TYPE: shared in the
# sanitizer build) from the component folder's *.cpp files and,
# when <folder>/tests holds *.cpp files, one test program registered with ctest
# (TEST_PROPERTIES are added to every test of it; TEST_LAUNCHER runs each test
# and the test listing, for instance inside an X server).
# Sources are globbed so adding a file needs no CMake edit.
function(tovra_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES;TEST_LAUNCHER" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(tovra_${name} ${TOVRA_LIBRARY_TYPE} ${srcs})
  target_include_directories(tovra_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tovra_${name} PUBLIC ${ARG_DEPS})

  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_srcs AND NOT TOVRA_SERVER_ONLY)
    add_executable(tovra_${name}_tests ${test_srcs})
    target_link_libraries(tovra_${name}_tests PRIVATE tovra_${name} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    target_compile_definitions(tovra_${name}_tests PRIVATE
      TOVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOVRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_TEST_LAUNCHER)
      set_property(TARGET tovra_${name}_tests PROPERTY CROSSCOMPILING_EMULATOR ${ARG_TEST_LAUNCHER})
    endif()
    # Listing the tests of a sanitizer build on a busy machine can take
    # longer than the default 5 s.
    gtest_discover_tests(tovra_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 ${ARG_TEST_PROPERTIES})
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt
# (a component's own sub-libraries), in name order.
function(tovra_add_subcomponents)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    if(NOT dir STREQUAL "tests")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
