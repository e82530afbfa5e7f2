# The managed resources service, its rules, the writers' lock and its operations: sources and tests,
# relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/resources/resource_api.cpp
    src/resources/resource_rules.cpp
    src/resources/resource_service.cpp
    src/resources/writers_lock.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/resource_crash_test.cpp
    tests/resource_service_test.cpp)
