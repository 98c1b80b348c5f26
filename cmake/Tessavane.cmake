# Shared build settings for Tessavane's own targets.

if(TESSAVANE_SANITIZE)
  set(tessavane_sanitizers ${TESSAVANE_SANITIZE})
  # Float-to-integer conversions out of range (NaN included) are undefined; GCC leaves that check
  # out of "undefined", so it is named for both compilers.
  if(tessavane_sanitizers MATCHES "undefined" AND NOT tessavane_sanitizers MATCHES "float-cast-overflow")
    string(APPEND tessavane_sanitizers ",float-cast-overflow")
  endif()
  add_compile_options(-fsanitize=${tessavane_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${tessavane_sanitizers})
endif()
if(TESSAVANE_FUZZ)
  # Instrument everything for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings are errors in our own code.
function(tessavane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A static library of ours: tessavane_library(name SOURCES ... [DEPS ...])
function(tessavane_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  tessavane_warnings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
endfunction()

# One GoogleTest executable per *_test.cpp in DIR. Files named *_mt_test.cpp exercise threads
# and carry the label "threaded", which the thread-sanitizer run selects.
function(tessavane_tests dir)
  if(NOT TESSAVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(source IN LISTS test_sources)
    get_filename_component(test_name ${source} NAME_WE)
    add_executable(${test_name} ${source})
    tessavane_warnings(${test_name})
    target_link_libraries(${test_name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(labels unit)
    if(test_name MATCHES "_mt_test$")
      set(labels threaded)
      if(NOT TARGET threaded_tests)
        add_custom_target(threaded_tests)
      endif()
      add_dependencies(threaded_tests ${test_name})
    endif()
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}" ENVIRONMENT "TESSAVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
