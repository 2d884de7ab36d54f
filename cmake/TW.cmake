# Helpers shared by every folder's CMakeLists.

# tw_library(<name> [PUBLIC_DEPS <targets>...] [DEPS <targets>...])
# A library made of every .cpp file below the calling folder; headers are included as
# "<folder>/<path>.h" from the repository root. PUBLIC_DEPS are what its headers include: its
# users compile against them too. DEPS are what only its sources use, linked privately, so that
# they stay out of what its users compile with.
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    # A folder whose first sources are still being written: leave it out instead of failing.
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  tw_precompile(${name})
endfunction()

# tw_precompile(<target> [<more headers>...]): with TW_PRECOMPILE on, the target's C++ sources
# start from a precompiled cmake/Precompiled.h (and the headers given).
function(tw_precompile target)
  if(TW_PRECOMPILE)
    set(headers ${PROJECT_SOURCE_DIR}/cmake/Precompiled.h ${ARGN})
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
    # Without a time stamp in the header, ccache can reuse it (see CCACHE_SLOPPINESS).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
    endif()
  endif()
endfunction()

# tw_test(<name> [DEPS <targets>...]): one GoogleTest executable of every .cpp in the calling folder.
function(tw_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  tw_precompile(${name} ${PROJECT_SOURCE_DIR}/cmake/PrecompiledTests.h)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# tw_fuzz(<name> <source> DEPS ...): a libFuzzer target, built only in the fuzz tree. Each links
# FuzzQuietLogging (fuzz/QuietLogging.cpp), which keeps the program's logging to critical records.
function(tw_fuzz name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} FuzzQuietLogging)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
endfunction()

# tw_bench(<name> <sources...> DEPS ...): every benchmark program is <build>/bench/bench_<name>
# (a leading "bench_" in <name> is not doubled), which is what scripts/bench runs. In a tree with
# tests (CI's test tree) each program is also the test Bench.<name>: every benchmark in it runs
# for a minimal time, and a program that aborts, reports an error or does not end within
# TW_BENCH_TIMEOUT seconds fails (bench/support/run_briefly.py). A few take one run of a heavy
# case under the sanitizers (an 8 MiB update, a 100,000-branch macro), several minutes on a busy
# machine: the limit catches a hang, not a slow run.
set(TW_BENCH_TIMEOUT 600)
function(tw_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  tw_precompile(${name})
  string(REGEX REPLACE "^bench_" "" stem ${name})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME bench_${stem}
                                           RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  if(TW_BUILD_TESTS)
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    add_test(NAME Bench.${stem}
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/support/run_briefly.py
                     $<TARGET_FILE:${name}> ${TW_BENCH_TIMEOUT})
    # CTest's own limit stays above the runner's, so that the runner names the program that hung.
    math(EXPR limit "${TW_BENCH_TIMEOUT} + 60")
    set_tests_properties(Bench.${stem} PROPERTIES TIMEOUT ${limit} LABELS bench)
  endif()
endfunction()

# tw_add_subfolders([EXCEPT <names>...]): adds every subfolder of the calling folder that has a
# CMakeLists.txt, in name order, so a new library's tests, benchmarks or fuzz targets need no
# edit of their parent.
macro(tw_add_subfolders)
  cmake_parse_arguments(TW_SUBFOLDERS "" "" "EXCEPT" ${ARGN})
  file(GLOB tw_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT tw_children)
  foreach(tw_child ${tw_children})
    if(NOT tw_child IN_LIST TW_SUBFOLDERS_EXCEPT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${tw_child}/CMakeLists.txt)
      add_subdirectory(${tw_child})
    endif()
  endforeach()
endmacro()

# tw_fuzz_seeds(<name> <source> DEPS ...): a program of the fuzz tree that writes seed corpora
# into <its one argument>/<fuzz target>/; scripts/fuzz runs every one of them before the targets.
function(tw_fuzz_seeds name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-seeds)
  add_dependencies(fuzz_all ${name})
endfunction()
