// Starts an engine on a home folder and stops it again, in a process of its own: for the tests of several
// processes starting at once. Started by exec, not by fork alone, as the test program may run threads
// (those an earlier test left waiting) whose locks a forked child would inherit in whatever state they were.
//
// `vantro_engine_starter <home>` prints "ok", or why the start failed (exit status 1).
#include <filesystem>
#include <iostream>

#include "vantro/engine/bootstrap.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path home = argv[1];
  vantro::engine::BootstrapOptions options;
  options.dirs = vantro::config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  options.object_gc = false;
  auto started = vantro::engine::engine_bootstrap(options);
  if (!started) {
    std::cout << started.error().message();
    return 1;
  }
  started->shutdown();
  std::cout << "ok";
  return 0;
}
