#pragma once
// SIGTERM, SIGINT and SIGHUP quit the program the way a confirmed quit does: GLib's signal sources carry
// them to the window thread, where the quit runs once; the handler itself only wakes the loop. Any signal
// after the first is ignored, during the shutdown and after it: the sources, once installed, stay for the
// life of the process (GLib would give a signal its default action back when its last source went, and a
// late signal would then end the program with a failure status in the middle of its shutdown).

#include <functional>

namespace vantro::desktop {

class QuitSignals {
 public:
  // From now on the first of those signals calls `quit` on the thread of the default main context.
  explicit QuitSignals(std::function<void(int signal)> quit);
  // Signals heard later do nothing.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
};

}  // namespace vantro::desktop
