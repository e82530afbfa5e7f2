# The transcript view: stored rows to shown entries; sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/transcript/parts.cpp
    src/transcript/render.cpp
    src/transcript/turn_ends.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/transcript_render_test.cpp)
