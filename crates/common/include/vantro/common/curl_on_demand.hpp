#pragma once

namespace vantro::common {

// Opens libcurl and makes its global set-up, once per process; for a thread that starts it early, so that the
// first request finds it loaded. Every libcurl call of the program waits for this (or does it) on its own.
void open_curl();

}  // namespace vantro::common
