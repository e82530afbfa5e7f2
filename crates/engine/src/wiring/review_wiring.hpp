#pragma once
// The model review of uncertain tool calls, through the router's approval model and the engine's own
// one-shot call (time limit, usage row, retry without the answer format only on a refused request).
#include <memory>

#include "vantro/permissions/review.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::objects {
class ObjectStore;
}

namespace vantro::engine {

class Router;

std::shared_ptr<permissions::SecurityReviewer> model_reviewer(std::shared_ptr<const Router> router,
                                                              std::shared_ptr<const state::StateDb> db,
                                                              std::shared_ptr<const objects::ObjectStore> objects);

}  // namespace vantro::engine
