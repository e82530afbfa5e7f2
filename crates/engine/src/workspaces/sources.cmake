# Workspace service: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/workspaces/chat_dir.cpp
    src/workspaces/file_ops.cpp
    src/workspaces/git_command.cpp
    src/workspaces/git_commit.cpp
    src/workspaces/git_library.cpp
    src/workspaces/git_overview.cpp
    src/workspaces/git_status.cpp
    src/workspaces/listing.cpp
    src/workspaces/paths.cpp
    src/workspaces/service.cpp
    src/workspaces/summary.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/workspace_files_test.cpp
    tests/workspace_git_test.cpp
    tests/workspace_service_test.cpp)
