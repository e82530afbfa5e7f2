# Start-up: the assembly of the services, the threads made before any library loads, the work beside the
# start and the recovery of what a killed run left: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/startup/beside_start.cpp
    src/startup/bootstrap.cpp
    src/startup/killed_writes.cpp
    src/startup/start_worker.cpp
    src/startup/startup_recovery.cpp
    src/startup/thread_reserve.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/beside_start_test.cpp
    tests/bootstrap_test.cpp
    tests/process_recovery_test.cpp
    tests/start_worker_test.cpp
    tests/startup_recovery_test.cpp
    tests/thread_reserve_test.cpp)
