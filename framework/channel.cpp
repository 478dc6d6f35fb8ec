#include "framework/channel.hpp"

#include <charconv>
#include <mutex>

namespace dk::framework {

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

struct Channel::State {
  std::uint32_t id;
  Sink sink;
  std::mutex mutex;
  std::uint64_t next = 0;

  ~State() {
    if (!sink) return;
    OJson end;
    end["end"] = true;
    end["index"] = next;
    sink(end);
  }
};

Channel::Channel(std::uint32_t id, Sink sink) : state_(std::make_shared<State>()) {
  state_->id = id;
  state_->sink = std::move(sink);
}

std::uint32_t Channel::id() const { return state_ ? state_->id : 0; }

void Channel::send(const OJson& message) const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  OJson payload;
  payload["message"] = message;
  payload["index"] = state_->next++;
  if (state_->sink) state_->sink(payload);
}

}  // namespace dk::framework
