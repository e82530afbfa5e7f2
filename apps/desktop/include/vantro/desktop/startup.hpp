#pragma once
// The program's start-up: data folders, logging, desktop.yaml's daemon section, the engine (local, or the
// not-wired engine when it cannot be had), then the single-instance GTK application and its window.

#include <memory>
#include <stop_token>

namespace vantro::desktop {

struct AppState;

// Decides how the engine is reached, as the window's application state; never fails (an engine that cannot
// be had leaves the state unavailable, with the reason). `keep` holds what must outlive the window. Once
// `closing` is asked to stop, a remote daemon is waited for no more: connecting, and every call after it,
// ends as cancelled.
std::shared_ptr<AppState> start_backend(std::shared_ptr<void>& keep, std::stop_token closing = {});

// Runs the program; returns its exit code when the last window closed.
int run(int argc, char** argv);

}  // namespace vantro::desktop
