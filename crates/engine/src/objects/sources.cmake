# Reading stored objects for the front end: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/objects/object_service.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/object_service_test.cpp)
