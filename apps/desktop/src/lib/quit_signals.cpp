#include "lib/quit_signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <mutex>
#include <string>

#include "vantro/telemetry/logging.hpp"
#include "lib/console_words.hpp"
#include "lib/log_target.hpp"

namespace vantro::desktop {
namespace {

struct SignalsHeard {
  std::mutex mutex;
  std::function<void(int)> quit;
  bool first_done = false;
};

SignalsHeard& signals_heard() {
  static SignalsHeard state;
  return state;
}

gboolean on_quit_signal(gpointer data) {
  const int signal = GPOINTER_TO_INT(data);
  std::function<void(int)> quit;
  {
    std::lock_guard lock(signals_heard().mutex);
    if (!std::exchange(signals_heard().first_done, true)) quit = signals_heard().quit;
  }
  if (!quit) {
    telemetry::log(telemetry::Level::info, kLogTarget, console_words().signal_while_quitting(signal));
    return G_SOURCE_CONTINUE;
  }
  telemetry::log(telemetry::Level::info, kLogTarget, console_words().quitting_on_signal(signal));
  quit(signal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(signal, on_quit_signal, GINT_TO_POINTER(signal));
  });
  std::lock_guard lock(signals_heard().mutex);
  signals_heard().quit = std::move(quit);
  signals_heard().first_done = false;
}

QuitSignals::~QuitSignals() {
  std::lock_guard lock(signals_heard().mutex);
  signals_heard().quit = nullptr;
}

}  // namespace vantro::desktop
