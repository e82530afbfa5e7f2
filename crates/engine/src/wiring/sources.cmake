# The agent loop's wiring of policy, hooks, interactions, checkpoints and the model review of tool calls:
# sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/wiring/loop_wiring.cpp
    src/wiring/review_wiring.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/loop_wiring_test.cpp
    tests/planted_files_turn_test.cpp)
