# Shared build settings for every target of the project.

set(QS_WARNINGS -Wall -Wextra -Wpedantic)
if(QS_WERROR)
  list(APPEND QS_WARNINGS -Werror)
endif()

set(QS_SANITIZER_FLAGS "")
if(QS_SANITIZE)
  # Reports need file and line only: line tables (-g1) instead of full debug information save
  # a sixth of the build's compile time.
  set(QS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
endif()

# Applies the project's warnings and sanitizers to a target.
function(qs_target_defaults target)
  target_compile_options(${target} PRIVATE ${QS_WARNINGS} ${QS_SANITIZER_FLAGS})
  if(QS_SANITIZE)
    target_link_options(${target} PRIVATE ${QS_SANITIZER_FLAGS})
  endif()
endfunction()

# Test code is compiled without optimisation in every build type: it only drives the libraries
# under test, which keep the build type's flags, and -O2 made a test file cost two to three
# times as much to compile as at -O0.
function(qs_test_defaults target)
  qs_target_defaults(${target})
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# Precompiled headers: GoogleTest and the standard library, which parsing took a third of a
# test file's compile. (The Qt classes were measured too: loading their 200 MB header cost as
# much as parsing them saved, at -O0 and at -O2.)
option(QS_PCH "Precompile the headers every test file includes" ON)
set(QS_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <cstdint> <cstring> <functional> <map> <memory>
    <optional> <string> <string_view> <utility> <vector>)

# qs_target_pch(TARGET): precompiles the headers above for the C++ files of TARGET.
function(qs_target_pch target)
  if(NOT QS_PCH)
    return()
  endif()
  set(headers "")
  foreach(header IN LISTS QS_TEST_PCH_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The test programs without Qt (C++20, -fPIE, the same warnings and sanitizers) share one
# precompiled header, made once by a program that holds no tests.
function(qs_test_shared_pch target)
  if(NOT QS_PCH)
    return()
  endif()
  if(NOT TARGET qs_test_pch_host)
    add_executable(qs_test_pch_host EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
    qs_test_defaults(qs_test_pch_host)
    target_link_libraries(qs_test_pch_host PRIVATE GTest::gtest GTest::gtest_main)
    qs_target_pch(qs_test_pch_host)
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM qs_test_pch_host)
endfunction()

# qs_add_test(NAME sources... LIBS libs... [NO_SHARED_PCH]) builds a GoogleTest program and
# registers it with ctest. NO_SHARED_PCH: the program is built with other settings (another
# language standard) than the shared precompiled header.
function(qs_add_test name)
  if(NOT QS_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_SHARED_PCH" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  qs_test_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_NO_SHARED_PCH)
    qs_test_shared_pch(${name})
  endif()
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
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g1)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # tools/run-fuzzers.sh builds this target alone: the fuzz targets and what they link.
  if(NOT TARGET qs_fuzzers)
    add_custom_target(qs_fuzzers)
  endif()
  add_dependencies(qs_fuzzers ${name})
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
  # (line tables are all that reports need, as in the sanitizer build)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g1)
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
