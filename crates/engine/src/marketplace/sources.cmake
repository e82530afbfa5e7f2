# The extension service over the marketplace: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/marketplace/extension_records_of.cpp
    src/marketplace/boost_url.cpp
    src/marketplace/extension_service.cpp
    src/marketplace/mcp_sign_in.cpp
    src/marketplace/oauth_callback_server.cpp
    src/marketplace/oauth_callback_task.cpp
    src/marketplace/oauth_flows.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/extension_service_test.cpp
    tests/mcp_oauth_callback_test.cpp
    tests/mcp_sign_in_test.cpp)
