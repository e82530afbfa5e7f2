# Turn preparation (budget, sub-agent profiles, the job runtime): sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/preparation/sub_agents.cpp
    src/preparation/turn_budget.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/turn_preparation_test.cpp)
