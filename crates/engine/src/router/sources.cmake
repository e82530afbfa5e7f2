# The model router: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/router/model_client.cpp
    src/router/review_call.cpp
    src/router/router.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/router_test.cpp)
