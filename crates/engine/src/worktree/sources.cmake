# Session worktrees: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES)
list(APPEND VANTRO_ENGINE_TESTS)
