# Session worktrees: sources and tests, relative to crates/engine.
list(APPEND VANTRO_ENGINE_SOURCES
    src/worktree/include_copy.cpp
    src/worktree/session_worktree_host.cpp
    src/worktree/tree_copy.cpp
    src/worktree/worktree_git.cpp)
list(APPEND VANTRO_ENGINE_TESTS
    tests/session_worktree_test.cpp)
