// Channels: streamed answers from a command to the page that invoked it.
//
// The page passes a channel as the argument string "__CHANNEL__:<id>"; the command gets it with
// `inv.args().channel("onProgress")` and calls `send` as often as it likes. The page receives every
// message in order as {"message": ..., "index": n} (n counting from 0) and, once the last copy of the
// Channel is gone, {"end": true, "index": n} with the next index.
//
// Thread safety: copies may be used from any thread; sends from several threads are delivered in the
// order in which they took the channel's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace dk::framework {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Parses "__CHANNEL__:<id>"; empty when the text is not in that form.
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

class Channel {
 public:
  // Receives each delivery: the payload {"message", "index"} or {"end", "index"}.
  using Sink = std::function<void(const OJson& payload)>;

  // A channel that delivers nowhere.
  Channel() = default;
  Channel(std::uint32_t id, Sink sink);

  std::uint32_t id() const;
  bool valid() const { return static_cast<bool>(state_); }
  void send(const OJson& message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dk::framework
