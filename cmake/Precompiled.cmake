# Precompiled headers: the standard headers most sources include (and gtest/gmock for tests, benchmark for the
# benchmarks) are parsed once per kind of code and the result reused by every target of that kind. A reused header
# is only valid for the same flags and macros, so each kind has its own host target compiled with that kind's
# options. The engine and the programs and tests over it have hosts that add the engine interface. A target whose
# flags drift from its host's (a package's -D_FILE_OFFSET_BITS) is warned about (-Winvalid-pch) and parses the
# headers itself.

set(VANTRO_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstdint> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stop_token> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <variant> <vector>)

# _vantro_pch_host(<host> <headers> <options...>)
function(_vantro_pch_host host headers)
  set(source ${CMAKE_BINARY_DIR}/vantro_pch/${host}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(${host} OBJECT ${source})
  target_compile_options(${host} PRIVATE ${ARGN} -Wno-error=invalid-pch)
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

# The options of each kind's host: those the kind's targets compile with.
function(_vantro_pch_options kind out)
  set(unity "")
  if(kind STREQUAL "library")
    if(VANTRO_UNITY_LIBS)
      set(unity -Wno-subobject-linkage)
    endif()
    set(${out} ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_LIBRARY_CODE_OPTIONS} ${unity} PARENT_SCOPE)
  else()
    if(VANTRO_UNITY_TESTS)
      set(unity -Wno-subobject-linkage)
    endif()
    set(${out} ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_TEST_CODE_OPTIONS} ${unity} PARENT_SCOPE)
  endif()
endfunction()

function(vantro_pch_hosts)
  _vantro_pch_options(library options)
  _vantro_pch_host(vantro_pch_library "${VANTRO_PCH_STD_HEADERS}" ${options})
  _vantro_pch_options(test options)
  _vantro_pch_host(vantro_pch_test "${VANTRO_PCH_STD_HEADERS};<gtest/gtest.h>;<gmock/gmock.h>" ${options})
  target_link_libraries(vantro_pch_test PRIVATE GTest::gtest GTest::gmock)
endfunction()

# The engine interface (the operation table and every record it names) costs about 14 CPU-seconds of parsing in
# each source that includes it: the engine and the programs and tests over it start from hosts that parsed it once.
# The hosts take what a user of the engine compiles with, without linking it, so the engine can use them too.
function(vantro_pch_engine_hosts)
  if(NOT VANTRO_PCH)
    return()
  endif()
  set(engine_headers <vantro/engine/engine.hpp>)
  _vantro_pch_options(library options)
  _vantro_pch_host(vantro_pch_engine_library "${VANTRO_PCH_STD_HEADERS};${engine_headers}" ${options})
  _vantro_pch_options(test options)
  _vantro_pch_host(vantro_pch_engine_test "${VANTRO_PCH_STD_HEADERS};<gtest/gtest.h>;<gmock/gmock.h>;${engine_headers}"
    ${options})
  target_link_libraries(vantro_pch_engine_test PRIVATE GTest::gtest GTest::gmock)
  foreach(host vantro_pch_engine_library vantro_pch_engine_test)
    target_include_directories(${host} PRIVATE $<TARGET_PROPERTY:vantro_engine,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${host} PRIVATE $<TARGET_PROPERTY:vantro_engine,INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

function(vantro_pch_bench_host)
  _vantro_pch_host(vantro_pch_bench "${VANTRO_PCH_STD_HEADERS};<benchmark/benchmark.h>"
    ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_BENCH_CODE_OPTIONS})
  target_link_libraries(vantro_pch_bench PRIVATE benchmark::benchmark)
endfunction()

# vantro_compile_without_pthread(<imported targets...>): -pthread only adds _REENTRANT to a compile, which glibc
# ignores, yet a source with it cannot use the hosts' headers; these packages' targets keep it for linking alone.
function(vantro_compile_without_pthread)
  foreach(target ${ARGN})
    get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -pthread)
      set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()

# vantro_use_pch(<target> <host>): the target's C++ sources start from the host's precompiled headers.
function(vantro_use_pch target host)
  if(VANTRO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  endif()
endfunction()

# vantro_use_engine_pch(<target> library|test): a target over the engine starts from the engine interface's hosts
# instead of its kind's.
function(vantro_use_engine_pch target kind)
  if(VANTRO_PCH)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM vantro_pch_engine_${kind})
  endif()
endfunction()
