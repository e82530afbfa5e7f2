#pragma once
// The lock that the writing operations of one workspace folder hold from start to end.

#include <memory>
#include <mutex>
#include <string>

namespace vantro::checkpoint::detail {

// The same mutex for the same folder text for as long as some service holds it.
std::shared_ptr<std::mutex> writing_lock_for(const std::string& folder);

}  // namespace vantro::checkpoint::detail
