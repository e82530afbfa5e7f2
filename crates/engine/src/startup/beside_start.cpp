#include "beside_start.hpp"

#include <system_error>

namespace vantro::engine {

BesideStart::BesideStart(const std::function<void()>& work, const Starter& start) {
  try {
    thread_ = start(work);
  } catch (const std::system_error&) {
    work();
  }
}

std::jthread BesideStart::start_thread(const std::function<void()>& work) { return std::jthread(work); }

}  // namespace vantro::engine
