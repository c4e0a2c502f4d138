#include "host/scheme.hpp"

#include "base/fatal.hpp"

#include <string_view>

namespace quarvel {

const std::string* SchemeResponse::header(std::string_view name) const {
  const HeaderNameLess less;
  for (const auto& [n, v] : headers)
    if (!less(n, name) && !less(name, n)) return &v;
  return nullptr;
}

SchemeResponder::SchemeResponder(std::shared_ptr<MainThread> mainThread, Deliver deliver)
    : state_(std::make_shared<State>()) {
  state_->mainThread = std::move(mainThread);
  state_->deliver = std::move(deliver);
}

void SchemeResponder::respond(SchemeResponse response) const {
  if (state_->answered.exchange(true)) fatalStop("a scheme request was answered twice");
  auto state = state_;
  // On the main thread the answer goes out at once; from elsewhere it is handed over. A loop that is gone takes
  // no answers; the engine's request is gone with it.
  if (state->mainThread->isCurrent()) {
    state->deliver(std::move(response));
    return;
  }
  state->mainThread->post([state, r = std::move(response)]() mutable { state->deliver(std::move(r)); });
}

}  // namespace quarvel
