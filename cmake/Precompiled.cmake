# Precompiled headers: the standard headers most sources include (and gtest/gmock for tests, benchmark for the
# benchmarks) are parsed once per kind of code and the result reused by every target of that kind. A reused header
# is only valid for the same flags and macros, so each kind has its own host target compiled with that kind's
# options. A target whose flags drift from its host's (a package's -D_FILE_OFFSET_BITS) is warned about
# (-Winvalid-pch) and parses the headers itself.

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

function(vantro_pch_hosts)
  set(unity "")
  if(VANTRO_UNITY_LIBS)
    set(unity -Wno-subobject-linkage)
  endif()
  _vantro_pch_host(vantro_pch_library "${VANTRO_PCH_STD_HEADERS}"
    ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_LIBRARY_CODE_OPTIONS} ${unity})
  set(unity "")
  if(VANTRO_UNITY_TESTS)
    set(unity -Wno-subobject-linkage)
  endif()
  _vantro_pch_host(vantro_pch_test "${VANTRO_PCH_STD_HEADERS};<gtest/gtest.h>;<gmock/gmock.h>"
    ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_TEST_CODE_OPTIONS} ${unity})
  target_link_libraries(vantro_pch_test PRIVATE GTest::gtest GTest::gmock)
endfunction()

function(vantro_pch_bench_host)
  _vantro_pch_host(vantro_pch_bench "${VANTRO_PCH_STD_HEADERS};<benchmark/benchmark.h>"
    ${VANTRO_WARNINGS} ${VANTRO_DEBUG_INFO} ${VANTRO_BENCH_CODE_OPTIONS})
  target_link_libraries(vantro_pch_bench PRIVATE benchmark::benchmark)
endfunction()

# vantro_use_pch(<target> <host>): the target's C++ sources start from the host's precompiled headers.
function(vantro_use_pch target host)
  if(VANTRO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  endif()
endfunction()
