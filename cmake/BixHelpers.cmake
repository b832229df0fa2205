# Small helpers shared by every CMakeLists.txt of the tree.

# bix_glob_sources(VAR dir...): the .cpp files directly inside each dir.
function(bix_glob_sources var)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# The module is built small and plain: no exceptions, no RTTI.
function(bix_module_flags target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(WIN32)
    # One section per function, so that --gc-sections drops unused code. Not
    # -fdata-sections: for Windows targets it moves zero-initialised objects
    # out of .bss into .data, where their zeros take room in the file.
    target_compile_options(${target} PRIVATE -ffunction-sections)
  endif()
endfunction()

# bix_add_test(NAME name SOURCES files... [LIBS libs...]): one GoogleTest
# executable, registered with ctest. In the win32 flavour ctest runs it
# through the cross-compiling emulator (Wine).
function(bix_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE bixpack bixcore ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "BIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};BIX_FIXTURES_DIR=${CMAKE_SOURCE_DIR}/../shared/fixtures")
  bix_require_gtest_summary(${T_NAME})
endfunction()

# Under the emulator a crash's exit code is the low byte of its exception
# code, which can be 0: a GoogleTest run passes only when it got to its
# summary without a failure.
function(bix_require_gtest_summary test)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${test} PROPERTIES
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  endif()
endfunction()
