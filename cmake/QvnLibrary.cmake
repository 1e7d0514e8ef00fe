# qvn_library(name [EXCLUDE file...] [DEPS target...]): one static library per layer directory,
# built from every .cpp beneath it, so a new source file needs no edit here. Registered unit
# tests (*Test.cpp) go into a sibling library, <name>_tests, which only the test runner links,
# so the shipped program carries no test code or test fixture.
function(qvn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  set(test_sources ${sources})
  list(FILTER test_sources INCLUDE REGEX "Test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "Test\\.cpp$")
  if(NOT sources)
    # An empty layer still needs an object so that every layer links the same way.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} qvn_thirdparty)
  if(test_sources)
    add_library(${name}_tests STATIC ${test_sources})
    target_link_libraries(${name}_tests PUBLIC ${name} qvn_testsupport)
    set_property(GLOBAL APPEND PROPERTY QVN_TEST_LIBRARIES ${name}_tests)
  endif()
endfunction()
