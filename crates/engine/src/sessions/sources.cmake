# The sessions service: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/sessions/edit.cpp
    src/sessions/search.cpp
    src/sessions/service.cpp
    src/sessions/snippet.cpp
    src/sessions/views.cpp
    src/sessions/workspace_resolver.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/session_service_test.cpp
    tests/session_search_test.cpp)
