#include "framework/event_plugin.hpp"

namespace dk::framework {

namespace {

constexpr std::string_view kBadEventName = "only alphanumeric, '-', '/', ':', '_' permitted for event names";

std::string event_name(const Invocation& inv) {
  auto name = inv.args().get<std::string>("event");
  if (!is_valid_event_name(name)) throw CommandError(std::string(kBadEventName));
  return name;
}

OJson payload_of(const Invocation& inv) {
  auto payload = inv.args().opt<OJson>("payload");
  return payload ? std::move(*payload) : OJson(nullptr);
}

}  // namespace

EventTarget read_json(const Json& value, Tag<EventTarget>) {
  static const std::vector<std::string_view> kinds = {"Any", "AnyLabel", "App", "Window", "Webview",
                                                      "WebviewWindow"};
  if (!value.is_object()) throw invalid_type(value, "internally tagged enum EventTarget");
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) throw missing_field("kind");
  if (!kind_it->is_string()) throw invalid_type(*kind_it, "variant identifier");
  const auto& kind = kind_it->get_ref<const std::string&>();
  EventTarget target;
  std::size_t index = kinds.size();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == kind) index = i;
  if (index == kinds.size()) throw unknown_variant(kind, kinds);
  target.kind = static_cast<EventTarget::Kind>(index);
  if (target.kind != EventTarget::Kind::Any && target.kind != EventTarget::Kind::App) {
    RecordReader(std::string("struct variant EventTarget::") + kind).required("label", target.label).read(value);
  }
  return target;
}

Plugin event_plugin() {
  return Plugin("event")
      .cmd_inline("listen",
                  [](Invocation& inv) -> Reply {
                    auto name = event_name(inv);
                    auto target = inv.args().get<EventTarget>("target");
                    auto handler = inv.args().get<std::uint32_t>("handler");
                    return inv.app().listen_page(inv.webview(), name, target, handler);
                  })
      .cmd_inline("unlisten",
                  [](Invocation& inv) -> Reply {
                    auto name = event_name(inv);
                    auto id = inv.args().get<std::uint32_t>("eventId");
                    inv.app().unlisten_page(inv.webview(), name, id);
                    return nullptr;
                  })
      .cmd_inline("emit",
                  [](Invocation& inv) -> Reply {
                    auto name = event_name(inv);
                    inv.app().emit(name, payload_of(inv));
                    return nullptr;
                  })
      .cmd_inline("emit_to", [](Invocation& inv) -> Reply {
        auto target = inv.args().get<EventTarget>("target");
        auto name = event_name(inv);
        auto payload = payload_of(inv);
        if (target.kind == EventTarget::Kind::Any) {
          inv.app().emit(name, payload);
        } else {
          inv.app().emit_to(target.label, name, payload);
        }
        return nullptr;
      });
}

}  // namespace dk::framework
