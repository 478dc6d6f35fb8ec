// What a page posts: the invoke message, a bytes invoke's path and header, the arguments each
// command reads, and dropped file lists, all the way through the command core's dispatch.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/args.hpp"
#include "framework/event_plugin.hpp"
#include "framework/headless.hpp"
#include "framework/json.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/window/window.hpp"
#include "framework/webview.hpp"
#include "framework/testing/sample_plugin.hpp"

using namespace dk::framework;

namespace {

class QuietHost : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t, const OJson&, CallbackKind) override {}
  bool has_window(const std::string& label) const override { return label == "main"; }
};

App& app() {
  static const std::shared_ptr<App> app = [] {
    AppBuilder b;
    b.host(std::make_unique<QuietHost>());
    b.plugin(dk::framework::testing::sample_plugin());
    return b.build();
  }();
  return *app;
}

template <class T>
void read_as(const Args& args, std::string_view key) {
  try {
    (void)args.get<T>(key);
  } catch (const ArgError&) {
  }
  try {
    (void)args.opt<T>(key);
  } catch (const ArgError&) {
  }
}

void read_every_type(const Json& body) {
  const Args args("fuzz", body);
  for (const char* key : {"a", "value", "options"}) {
    read_as<bool>(args, key);
    read_as<std::int8_t>(args, key);
    read_as<std::uint32_t>(args, key);
    read_as<std::int64_t>(args, key);
    read_as<std::uint64_t>(args, key);
    read_as<float>(args, key);
    read_as<double>(args, key);
    read_as<std::string>(args, key);
    read_as<std::vector<std::string>>(args, key);
    read_as<std::map<std::string, std::uint16_t>>(args, key);
    read_as<std::optional<std::vector<double>>>(args, key);
    read_as<EventTarget>(args, key);
    read_as<window::SizeValue>(args, key);
    read_as<window::PositionValue>(args, key);
    read_as<BaseDirectory>(args, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto call = webview::parse_message(text)) {
    if (!call->bytes) {
      if (auto parsed = parse_input(call->json_args)) {
        read_every_type(parsed->value);
        auto request = InvokeRequest::of(call->cmd, std::move(parsed->value));
        request.repeated = std::move(parsed->repeated);
        (void)app().invoke_sync(std::move(request));
      }
    }
  }

  // A bytes invoke: path, then a NUL, then the header, then a NUL, then the body.
  const auto first = text.find('\0');
  if (first != std::string_view::npos) {
    const auto rest = text.substr(first + 1);
    const auto second = rest.find('\0');
    const std::string header(rest.substr(0, second));
    const auto body = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    (void)webview::parse_body_invoke(text.substr(0, first), header.c_str(),
                                     std::vector<std::uint8_t>(body.begin(), body.end()));
  }

  (void)webview::paths_from_uri_list(text);
  (void)webview::base64_decode(text);
  return 0;
}
