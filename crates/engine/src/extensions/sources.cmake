# The turn's tool set from plugins and MCP servers, the extension gate, the MCP host and the views of managed
# runtimes: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/extensions/assembly.cpp
    src/extensions/extension_gate.cpp
    src/extensions/extension_runtime.cpp
    src/extensions/mcp_host.cpp
    src/extensions/runtime_views.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/extension_assembly_test.cpp
    tests/extension_gate_test.cpp
    tests/mcp_host_test.cpp
    tests/runtime_views_test.cpp)
