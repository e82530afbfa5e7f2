# Configuration service (snapshot, updates, providers, prices, usage and quotas): sources and tests,
# relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/config/config_service.cpp
    src/config/env_providers.cpp
    src/config/model_entries.cpp
    src/config/price_refresh.cpp
    src/config/provider_edit.cpp
    src/config/quota_window.cpp
    src/config/usage_report.cpp
    src/config/usage_service.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/config_home_test.cpp
    tests/config_processes_test.cpp)
