// The framework's images ("core:image", invoked as "plugin:image|<command>"), as the pinned api
// package's `Image` calls them: an RGBA image held by the page as a resource (closed through
// "plugin:resources|close", dropped with the page), made from RGBA bytes (`new`), from the bytes of
// a PNG or ICO file (`from_bytes`) or from such a file (`from_path`), read back with `rgba` (bytes)
// and `size` ({width, height}).
//
// Menus and trays take an image in any of the forms a page may pass (`from_js`).
//
// Thread safety: any thread; an image never changes once made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/resources/resources.hpp"

namespace dk::framework::image {

class ImageResource : public resources::Resource {
 public:
  explicit ImageResource(Image image) : image_(std::move(image)) {}
  const Image& image() const { return image_; }

 private:
  const Image image_;
};

// An image of `rgba` bytes, `width` x `height`; throws CommandError unless there are exactly
// width * height * 4 bytes.
Image from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// The image of a PNG or ICO file; throws CommandError with the reason.
Image from_file(const std::string& path);
// An image as a page passes one: the number of an image resource of the calling page, the bytes of
// a PNG or ICO file (an array of numbers), a path to such a file, or {rgba, width, height}. Throws
// CommandError with the reason.
Image from_js(const Invocation& inv, const Json& value);

framework::Plugin init();
framework::OJson make_bindings_builder();

}  // namespace dk::framework::image
