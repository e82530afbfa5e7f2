# Turn preparation (budget, sub-agent profiles, the job runtime): sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES)
list(APPEND VANTRO_ENGINE_TESTS)
