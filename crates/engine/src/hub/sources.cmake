# The hub's session streams, their feed and receiver: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/hub/hub.cpp
    src/hub/session_feed.cpp
    src/hub/session_receiver.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/hub_test.cpp)
