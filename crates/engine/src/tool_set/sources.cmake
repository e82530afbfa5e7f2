# The tool catalogue, the start-up tool set and the tools the engine builds itself: sources and tests,
# relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/tool_set/engine_built_tools.cpp
    src/tool_set/tool_catalog.cpp
    src/tool_set/tool_set_assembly.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/builtin_list_test.cpp
    tests/engine_built_tools_test.cpp
    tests/tool_catalog_test.cpp
    tests/tool_set_assembly_test.cpp)
