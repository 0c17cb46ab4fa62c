// The answer to one call: the first one wins, whichever thread gives it.

#include <atomic>

#include "bridge_core.h"

namespace fw::detail {
namespace {

nlohmann::json error_answer(std::string_view kind, std::string_view message) {
  return {{"error", {{"kind", kind}, {"message", message}}}};
}

}  // namespace

struct Reply::State {
  explicit State(Sender s) : sender(std::move(s)) {}
  std::atomic<bool> answered{false};
  Sender sender;  // called by the one thread that answered first
};

Reply::Reply(Sender sender) : state_(std::make_shared<State>(std::move(sender))) {}

void Reply::send(const nlohmann::json& answer) const {
  if (state_->answered.exchange(true)) return;
  state_->sender(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::ok(nlohmann::json value) const { send({{"ok", std::move(value)}}); }
void Reply::fail(std::string message) const { send(error_answer("failed", message)); }
void Reply::refused() const { send(error_answer("refused", kBridgeRefused)); }
void Reply::unsupported() const { send(error_answer("unsupported", kBridgeUnsupported)); }

}  // namespace fw::detail
