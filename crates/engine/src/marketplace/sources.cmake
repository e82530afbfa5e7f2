# The extension service over the marketplace: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/marketplace/extension_context.cpp
    src/marketplace/extension_records_of.cpp
    src/marketplace/boost_url.cpp
    src/marketplace/extension_service.cpp
    src/marketplace/mcp_credentials.cpp
    src/marketplace/mcp_import.cpp
    src/marketplace/mcp_removal.cpp
    src/marketplace/mcp_servers.cpp
    src/marketplace/mcp_sign_in.cpp
    src/marketplace/mcp_upsert.cpp
    src/marketplace/mcp_upsert_commit.cpp
    src/marketplace/oauth_callback_server.cpp
    src/marketplace/oauth_callback_task.cpp
    src/marketplace/oauth_flows.cpp
    src/marketplace/runtime_routing.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/extension_service_test.cpp
    tests/mcp_extension_test.cpp
    tests/mcp_oauth_callback_test.cpp
    tests/mcp_sign_in_test.cpp
    tests/runtime_extension_test.cpp)
