# Turn dispatch: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/dispatch/attachment_file.cpp
    src/dispatch/busy_watch.cpp
    src/dispatch/control.cpp
    src/dispatch/delivery.cpp
    src/dispatch/input_helpers.cpp
    src/dispatch/job_runtime.cpp
    src/dispatch/preparation.cpp
    src/dispatch/registry.cpp
    src/dispatch/submit.cpp
    src/dispatch/turn_limits.cpp
    src/dispatch/turn_prompt.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/attachment_file_test.cpp
    tests/engine_process_test.cpp
    tests/engine_turn_hostile_test.cpp
    tests/engine_confinement_test.cpp
    tests/full_disk_test.cpp
    tests/engine_turn_test.cpp
    tests/session_tools_turn_test.cpp
    tests/turn_dispatch_test.cpp
    tests/turn_settings_test.cpp
    tests/undo_session_test.cpp)
