# The turn's tool set from plugins and MCP servers: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/extensions/assembly.cpp
    src/extensions/extension_runtime.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/extension_assembly_test.cpp)
