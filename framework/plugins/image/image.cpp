#include "framework/plugins/image/image.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/command_table.hpp"

namespace dk::framework::image {

Image from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (rgba.size() != expected)
    throw CommandError(fmt::format("the RGBA data of a {}x{} image must be {} bytes, not {}", width, height,
                                   expected, rgba.size()));
  return Image{width, height, std::move(rgba)};
}

namespace {

Image decode(const std::vector<std::uint8_t>& bytes) {
  try {
    return decode_icon_file(bytes);
  } catch (const MenuError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

Image from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError(fmt::format("failed to read the image {}: {}", path, std::strerror(errno)));
  return decode(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

Image from_js(const Invocation& inv, const Json& value) {
  if (value.is_number_unsigned()) {
    const auto rid = value.get<resources::ResourceId>();
    auto held = resources::table(inv.app()).get<ImageResource>(inv.webview(), rid);
    if (!held) throw CommandError(resources::bad_resource_id_text(rid));
    return held->image();
  }
  if (value.is_array()) return decode(from_json<std::vector<std::uint8_t>>(value));
  if (value.is_string()) return from_file(value.get<std::string>());
  if (value.is_object()) {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    RecordReader("Rgba").required("rgba", rgba).required("width", width).required("height", height).read(value);
    return from_rgba(std::move(rgba), width, height);
  }
  throw CommandError("data did not match any variant of untagged enum JsImage");
}

namespace {

resources::ResourceId keep(Invocation& inv, Image image) {
  return resources::table(inv.app()).add(inv.webview(), std::make_shared<ImageResource>(std::move(image)));
}

std::shared_ptr<ImageResource> held(Invocation& inv) {
  const auto rid = inv.args().get<resources::ResourceId>("rid");
  auto image = resources::table(inv.app()).get<ImageResource>(inv.webview(), rid);
  if (!image) throw CommandError(resources::bad_resource_id_text(rid));
  return image;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "new",
       .params = {{"rgba", "number[]"}, {"width", "number"}, {"height", "number"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         auto rgba = inv.args().get<std::vector<std::uint8_t>>("rgba");
         const auto width = inv.args().get<std::uint32_t>("width");
         const auto height = inv.args().get<std::uint32_t>("height");
         return keep(inv, from_rgba(std::move(rgba), width, height));
       }},
      {.name = "from_bytes",
       .params = {{"bytes", "number[]"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply {
         return keep(inv, decode(inv.args().get<std::vector<std::uint8_t>>("bytes")));
       }},
      {.name = "from_path",
       .params = {{"path", "string"}},
       .returns = "number",
       .handler = [](Invocation& inv) -> Reply { return keep(inv, from_file(inv.args().get<std::string>("path"))); }},
      {.name = "rgba",
       .params = {{"rid", "number"}},
       .returns = "ArrayBuffer",
       .handler = [](Invocation& inv) -> Reply { return Reply::bytes(held(inv)->image().rgba); }},
      {.name = "size",
       .params = {{"rid", "number"}},
       .returns = "ImageSize",
       .handler = [](Invocation& inv) -> Reply {
         const Image& image = held(inv)->image();
         return OJson{{"width", image.width}, {"height", image.height}};
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init() { return framework::Plugin("image").commands(commands()); }

framework::OJson make_bindings_builder() {
  return framework::Bindings("image", commands())
      .type(record_type("ImageSize", {}, {{"width", "number"}, {"height", "number"}}))
      .build();
}

}  // namespace dk::framework::image
