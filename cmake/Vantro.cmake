# Helpers every component uses, so that warnings, include folders and test registration stay uniform.

include(${CMAKE_CURRENT_LIST_DIR}/UnityGroups.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# Line tables are all a sanitizer report needs to name file:line, inlined frames included; full debug
# info costs about a fifth of the compile time. VANTRO_FULL_DEBUG_INFO=ON brings it back for a debugger.
set(VANTRO_DEBUG_INFO "")
if(NOT VANTRO_FULL_DEBUG_INFO)
  set(VANTRO_DEBUG_INFO $<$<CONFIG:Debug>:-g1>)
endif()

# Under the sanitizers, Debug builds go without UBSan's null and alignment checks: they are nearly all of UBSan's
# cost, 29 % of a test batch at -O0 and 15-19 % of a library batch at -Og (half its code). A load or store through a
# null pointer still stops under ASan with its stack, and so does * on an empty smart pointer (the library
# assertions); a member call or a reference bound through a null pointer that reads nothing, and a misaligned load
# (x86-64 takes it), no longer stop. The other checks stay. VANTRO_OPTIMIZE_TEST_CODE=ON and
# VANTRO_OPTIMIZE_LIBRARY_CODE=ON bring them back.
set(VANTRO_CHEAP_UBSAN "")
if(VANTRO_SANITIZE)
  set(VANTRO_CHEAP_UBSAN $<$<CONFIG:Debug>:-fno-sanitize=null,alignment>)
endif()

# Test code compiles without optimisation in a Debug build (-O1 was about 30 % of a test batch's time).
set(VANTRO_TEST_CODE_OPTIONS "")
if(NOT VANTRO_OPTIMIZE_TEST_CODE)
  set(VANTRO_TEST_CODE_OPTIONS $<$<CONFIG:Debug>:-O0> ${VANTRO_CHEAP_UBSAN})
endif()

# Library code compiles at -Og in a Debug build: it keeps -O1's early inlining and most of its passes but drops the
# costly ones, about a fifth to a third of a library batch's time; the sanitizers and the assertions stay. With less
# range information g++ 12 takes a bounded snprintf for a truncating one; an optimised build still stops on it.
# -O0 saves nothing over -Og here (the un-inlined code carries more sanitizer checks). ASan's poisoning of each
# block-scoped local is 15-23 % of a library batch: under the sanitizers library code goes without it (a use of a
# local after its block still stops in test code, which keeps it); VANTRO_OPTIMIZE_LIBRARY_CODE=ON brings it back.
set(VANTRO_LIBRARY_CODE_OPTIONS "")
if(NOT VANTRO_OPTIMIZE_LIBRARY_CODE)
  set(VANTRO_LIBRARY_CODE_OPTIONS $<$<CONFIG:Debug>:-Og> $<$<CONFIG:Debug>:-Wno-error=format-truncation>
    ${VANTRO_CHEAP_UBSAN})
  if(VANTRO_SANITIZE)
    list(APPEND VANTRO_LIBRARY_CODE_OPTIONS $<$<CONFIG:Debug>:-fno-sanitize-address-use-after-scope>)
  endif()
endif()

# A Debug build only compiles and links the benchmarks (they are timed in release builds), so there they go
# unoptimised and without sanitizers.
set(VANTRO_BENCH_CODE_OPTIONS $<$<CONFIG:Debug>:-O0 -fno-sanitize=all>)

# A release build is checked as strictly as the tests. g++ 12 sees a false overlap (-Wrestrict) at -O2 and above in
# a one-character literal assigned to a string and in a literal put before a temporary string ("x" + f()): write
# 'x' + f(), or append the pieces, instead.
set(VANTRO_WARNINGS -Wall -Wextra -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
if(VANTRO_WERROR)
  list(APPEND VANTRO_WARNINGS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports maybe-uninitialized falsely inside std::expected under the sanitizers
    list(APPEND VANTRO_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()

# vantro_library(<target> SOURCES <files...> [DEPS <public deps...>] [PRIVATE_DEPS <deps...>])
# The include folder is the component's own include/ beside this CMakeLists.txt.
function(vantro_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_LIBRARY_CODE_OPTIONS})
  if(VANTRO_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTRO_UNITY_LIB_BATCH})
    vantro_unity_groups(${target} ${VANTRO_UNITY_LIB_BATCH})
    # A private type in a source's anonymous namespace is fine; in a batch g++ takes that source for a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vantro_use_pch(${target} vantro_pch_library)
endfunction()

# vantro_test(<target> SOURCES <files...> [DEPS <deps...>])
function(vantro_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_TEST_CODE_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Tests build strings from literals everywhere; g++ 12's false -Wrestrict overlap (see above) would make an
    # optimised build of them stop inside the standard string code, not on anything the tests do wrong.
    target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
  endif()
  if(VANTRO_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTRO_UNITY_BATCH})
    vantro_unity_groups(${target} ${VANTRO_UNITY_BATCH})
    # A fixture in an anonymous namespace is fine in one test file; in a batch g++ takes it for a header's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vantro_use_pch(${target} vantro_pch_test)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VANTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# vantro_bench(<target> SOURCES <files...> [DEPS <deps...>])
function(vantro_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_BENCH_CODE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  vantro_use_pch(${target} vantro_pch_bench)
endfunction()
