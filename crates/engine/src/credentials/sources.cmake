# The credential service (listing, storing, forgetting and verifying provider keys) and where a key is
# looked for: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/credentials/credential_service.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/credential_verify_test.cpp)
