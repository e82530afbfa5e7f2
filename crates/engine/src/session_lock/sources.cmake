# The session lock with its heartbeats and takeover: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/session_lock/interrupted_end.cpp
    src/session_lock/session_beats.cpp
    src/session_lock/session_lock.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/session_lock_test.cpp)
