# Auxiliary model calls (titles, task drafts, commit messages): sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/auxiliary/call.cpp
    src/auxiliary/commit_context.cpp
    src/auxiliary/commit_message.cpp
    src/auxiliary/service.cpp
    src/auxiliary/titles.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/auxiliary_test.cpp)
