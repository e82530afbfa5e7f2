# The extension service over the marketplace: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/marketplace/extension_records_of.cpp
    src/marketplace/extension_service.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/extension_service_test.cpp)
