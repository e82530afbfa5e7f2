#pragma once
// The model call of the permission review, through the router's approval model: the session's own model is
// the candidate that the role calls "session", and every usage report becomes a usage row of the turn.

#include <memory>

#include "vantro/permissions/review.hpp"

namespace vantro::state {
class StateDb;
}

namespace vantro::engine {

class Router;

// Fails with "review model unavailable: …" (no model), "review model failed: …" (the call did not start)
// or "review stream failed: …" (an error inside the answer); a usage row that cannot be written is only
// logged. The answer is the text of the answer's text blocks.
permissions::ReviewModelCall review_model_call(std::shared_ptr<const Router> router,
                                               std::shared_ptr<const state::StateDb> db);

}  // namespace vantro::engine
