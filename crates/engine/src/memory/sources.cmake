# The memory service, the memory tool's host and backend, and the checks a fact passes first: sources and
# tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/memory/memory_host.cpp
    src/memory/memory_service.cpp
    src/memory/memory_tool_backend.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/memory_host_test.cpp)
