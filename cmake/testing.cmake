# Every GoogleTest program of the build gets the project's entry point
# (tests/gtest_main.cc): it exits 77 when no case passed and some were
# skipped, and ctest then counts the program as skipped instead of passed
# (SKIP_RETURN_CODE).  The entry point's object comes before GoogleTest's own
# main library on the link line, so that library's main is never taken.
#
# Test programs are the tests of the top directory whose command is a target
# of the same name.  A directory that adds tests of its own calls
# travkit_gtest_program(TARGET) for each (ctest properties can only be set in
# the directory that added the test).
if(NOT GTest_FOUND)
  return()
endif()

add_library(travkit_gtest_main OBJECT ${CMAKE_SOURCE_DIR}/tests/gtest_main.cc)
target_link_libraries(travkit_gtest_main PUBLIC GTest::gtest)

function(travkit_gtest_program target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:travkit_gtest_main>)
  target_link_libraries(${target} GTest::gtest)
  set_tests_properties(${target} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

get_property(TRAVKIT_TOP_TESTS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
foreach(test ${TRAVKIT_TOP_TESTS})
  if(TARGET ${test})
    travkit_gtest_program(${test})
  endif()
endforeach()
