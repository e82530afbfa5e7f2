# The turn's tool set from plugins and MCP servers: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES)
list(APPEND VANTRO_ENGINE_TESTS)
