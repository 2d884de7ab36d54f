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
# start from a precompiled cmake/Precompiled.h (and the headers given). Targets that compile
# alike share one precompiled header (tw_share_precompiled_headers).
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
    set_property(GLOBAL APPEND PROPERTY TW_PRECOMPILED_TARGETS ${target})
  endif()
endfunction()

# tw_share_precompiled_headers(): once every target is declared, a precompiled header is compiled
# once for each group of targets that compile alike, and the others of the group reuse it: in the
# test tree 36 headers are compiled instead of 78, each as long as several sources under the
# sanitizers. "Alike" is judged on everything that goes into a compile
# command: the kind of target (executables are compiled position-independent for an executable,
# libraries for a library), its options, definitions, include folders and features, the same of
# every library it links as far as they are handed on, and the headers. Anything else, or a reuse
# that would make the first target wait on a target that waits on it, keeps a header of its own.
function(tw_share_precompiled_headers)
  get_property(targets GLOBAL PROPERTY TW_PRECOMPILED_TARGETS)
  foreach(target ${targets})
    tw_compile_signature(${target} signature)
    string(SHA1 key "${signature}")
    if(NOT DEFINED first_${key})
      set(first_${key} ${target})
      continue()
    endif()
    # The first of the kind must not be built after this target, which will wait on it.
    tw_reached_targets(waits_on ${first_${key}}
                       PROPERTIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES
                                  PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT target IN_LIST waits_on)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${first_${key}})
    endif()
  endforeach()
endfunction()

# tw_linked_targets(<out> <entries>...): the targets among link entries, aliases resolved. A
# $<LINK_ONLY:x> entry counts as x; other generator expressions and plain library names are left out.
function(tw_linked_targets out)
  set(found "")
  foreach(entry ${ARGN})
    if(entry MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(entry ${CMAKE_MATCH_1})
    endif()
    if(TARGET ${entry})
      get_target_property(aliased ${entry} ALIASED_TARGET)
      if(aliased)
        set(entry ${aliased})
      endif()
      list(APPEND found ${entry})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tw_compile_signature(<target> <out>): what the target's C++ compile commands are made of (see
# tw_share_precompiled_headers).
function(tw_compile_signature target out)
  get_target_property(type ${target} TYPE)
  set(signature "${type}")
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES COMPILE_FEATURES
                   CXX_STANDARD CXX_EXTENSIONS CXX_VISIBILITY_PRESET POSITION_INDEPENDENT_CODE PRECOMPILE_HEADERS)
    get_target_property(value ${target} ${property})
    string(APPEND signature "|${property}=${value}")
  endforeach()
  get_target_property(folder ${target} SOURCE_DIR)
  get_directory_property(value DIRECTORY ${folder} COMPILE_DEFINITIONS)
  string(APPEND signature "|folder=${value}")
  # What the linked libraries hand on: their INTERFACE_ properties, through their own interface
  # libraries, each gathered as a set. A generator expression among them is compared as written.
  set(handed COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_FEATURES
             POSITION_INDEPENDENT_CODE)
  foreach(property EXPRESSIONS ${handed})
    set(handed_${property} "")
  endforeach()
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending entry)
    if(entry MATCHES "^\\$<LINK_ONLY:")
      continue()
    elseif(entry MATCHES "^\\$<")
      list(APPEND handed_EXPRESSIONS "${entry}")
      continue()
    endif()
    tw_linked_targets(library ${entry})
    if(NOT library)
      # A plain library, or a target not declared: compared by name.
      list(APPEND handed_EXPRESSIONS "${entry}")
      continue()
    elseif(library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    foreach(property ${handed})
      get_target_property(value ${library} INTERFACE_${property})
      if(value)
        list(APPEND handed_${property} ${value})
      endif()
    endforeach()
    get_target_property(handed_on ${library} INTERFACE_LINK_LIBRARIES)
    if(handed_on)
      list(APPEND pending ${handed_on})
    endif()
  endwhile()
  foreach(property EXPRESSIONS ${handed})
    if(handed_${property})
      list(REMOVE_DUPLICATES handed_${property})
      list(SORT handed_${property})
    endif()
    string(APPEND signature "|handed ${property}=${handed_${property}}")
  endforeach()
  # $<TARGET_PROPERTY:name> reads the compiling target's own property (Qt's test library hands on
  # a definition that names the target's build folder so): such a target compiles unlike any other.
  if(signature MATCHES "\\$<TARGET_PROPERTY:[^,>]*>")
    string(APPEND signature "|${target}")
  endif()
  set(${out} "${signature}" PARENT_SCOPE)
endfunction()

# tw_reached_targets(<out> <targets> PROPERTIES <properties>...): the targets given and every
# target reached from them through the named properties (lists of targets or link entries).
function(tw_reached_targets out starts)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(pending ${starts})
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    set(next "")
    foreach(property ${ARG_PROPERTIES})
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND next ${value})
      endif()
    endforeach()
    tw_linked_targets(next ${next})
    list(APPEND pending ${next})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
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

# tw_fuzz(<name> <source> DEPS ...): a libFuzzer target, built with TW_BUILD_FUZZ (the fuzz tree,
# or the test tree that scripts/test builds). Each links FuzzQuietLogging (fuzz/QuietLogging.cpp),
# which keeps the program's logging to critical records.
function(tw_fuzz name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} FuzzQuietLogging)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
  set_property(GLOBAL APPEND PROPERTY TW_FUZZ_TARGETS ${name})
endfunction()

# tw_fuzz_coverage(): once every target is declared, each fuzz target and every library it links,
# directly or through other libraries, is compiled with libFuzzer's coverage instrumentation
# (-fsanitize=fuzzer-no-link): that is what guides the fuzzer to new paths. Libraries no fuzz
# target reaches, the tests and the benchmarks are left as they are: in the test tree the
# instrumentation would only slow their builds and runs.
function(tw_fuzz_coverage)
  get_property(fuzz_targets GLOBAL PROPERTY TW_FUZZ_TARGETS)
  tw_reached_targets(linked "${fuzz_targets}" PROPERTIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  foreach(target ${linked})
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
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
    # A brief run still takes up to minutes under the sanitizers: started first (CTest runs the
    # costliest first), it does not hold up the end of a run whose other tests are done.
    set_tests_properties(Bench.${stem} PROPERTIES TIMEOUT ${limit} LABELS bench COST 1000)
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

# tw_fuzz_seeds(<name> <source> DEPS ...): a program built beside the fuzz targets that writes seed
# corpora into <its one argument>/<fuzz target>/; scripts/fuzz runs every one of them first.
function(tw_fuzz_seeds name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-seeds)
  add_dependencies(fuzz_all ${name})
endfunction()

# tw_link_to_every_executable(<folder> <library>): links <library> to every executable declared in
# <folder> and the folders below it. Called last, so that it reaches them all and leaves the
# precompiled headers' grouping (which reads what each target links) as it was.
function(tw_link_to_every_executable folder library)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE ${library})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    tw_link_to_every_executable(${below} ${library})
  endforeach()
endfunction()
