# Background tasks and jobs: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/tasks/agent_runner.cpp
    src/tasks/job_checks.cpp
    src/tasks/operations.cpp
    src/tasks/process_runner.cpp
    src/tasks/runtime.cpp
    src/tasks/scheduler.cpp
    src/tasks/task_hub.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/agent_task_test.cpp
    tests/job_scheduler_test.cpp
    tests/task_service_test.cpp)
