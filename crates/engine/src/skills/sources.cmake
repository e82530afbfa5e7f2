# Skill discovery: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/skills/catalog.cpp
    src/skills/discovery.cpp
    src/skills/front_matter.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/skills_test.cpp)
