# Shared build settings for every target of the project.

set(QS_WARNINGS -Wall -Wextra -Wpedantic)
if(QS_WERROR)
  list(APPEND QS_WARNINGS -Werror)
endif()

set(QS_SANITIZER_FLAGS "")
if(QS_SANITIZE)
  set(QS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()

# Applies the project's warnings and sanitizers to a target.
function(qs_target_defaults target)
  target_compile_options(${target} PRIVATE ${QS_WARNINGS} ${QS_SANITIZER_FLAGS})
  if(QS_SANITIZE)
    target_link_options(${target} PRIVATE ${QS_SANITIZER_FLAGS})
  endif()
endfunction()

# qs_add_test(NAME sources... LIBS libs...) builds a GoogleTest program and registers it with ctest.
function(qs_add_test name)
  if(NOT QS_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  qs_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# qs_add_fuzzer(NAME sources... LIBS libs...) builds a libFuzzer target when QS_FUZZ is on.
# Every fuzzer lands in ${CMAKE_BINARY_DIR}/fuzz so that tools/run-fuzzers.sh finds it;
# a seed corpus, if any, lives in tools/fuzz/corpus/NAME.
function(qs_add_fuzzer name)
  if(NOT QS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# qs_add_bench(NAME sources... LIBS libs...) builds a Google Benchmark program.
function(qs_add_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${QS_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# A fuzz build instruments every library for coverage, not just the fuzz programs. Undefined
# behaviour stops the program like a crash, so that a fuzz run cannot pass over it.
if(QS_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qs_split_sources(DIR SOURCES_VAR TESTS_VAR [RECURSE] [SKIP regex...]): the .cpp files of DIR
# (and below it with RECURSE); *_test.cpp files go to TESTS_VAR, files matching a SKIP pattern
# to neither, the rest to SOURCES_VAR.
function(qs_split_sources dir sources_var tests_var)
  cmake_parse_arguments(ARG "RECURSE" "" "SKIP" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  set(sources "")
  set(tests "")
  foreach(f IN LISTS all)
    set(skip FALSE)
    foreach(pattern IN LISTS ARG_SKIP)
      if(f MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${tests_var} ${tests} PARENT_SCOPE)
endfunction()
