#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/menu.hpp"

using namespace dk::framework;

namespace {

TEST(Accelerator, Parsing) {
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  };
  const Case cases[] = {
      {"CmdOrCtrl+,", Accelerator{false, true, false, false, ","}},
      {"cmd+q", Accelerator{true, false, false, false, "Q"}},
      {"Shift+Alt+F12", Accelerator{false, false, true, true, "F12"}},
      {"ctrl++", Accelerator{false, true, false, false, "+"}},
      {"Option+Space", Accelerator{false, false, true, false, "Space"}},
      {"q", Accelerator{false, false, false, false, "Q"}},
      {"", std::nullopt},
      {"cmd+", std::nullopt},
      {"hyper+q", std::nullopt},
      {"cmd+F25", std::nullopt},
      {"cmd+qq", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_accelerator(c.text), c.expected);
  }
  // An accelerator that does not parse leaves the item without one.
  EXPECT_FALSE(MenuEntry::item("x", "X", true, "cmd+nope").accelerator.has_value());
}

TEST(Menu, InsertRemoveRetitle) {
  Menu m({MenuEntry::item("a", "A"), MenuEntry::separator()});
  m.insert(MenuEntry::item("b", "B"), 2);
  m.insert(MenuEntry::item("c", "C"), 0);
  EXPECT_THROW(m.insert(MenuEntry::separator(), 5), MenuError);
  EXPECT_TRUE(m.remove_at(1));  // "a"
  EXPECT_FALSE(m.remove_at(9));
  EXPECT_TRUE(m.set_item_text("b", "Bee"));
  EXPECT_FALSE(m.set_item_text("zzz", "?"));
  auto items = m.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "c");
  EXPECT_EQ(items[1].kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(items[2].text, "Bee");
}

TEST(Menu, DefaultApplicationMenuShape) {
  auto menu = default_app_menu("Dorrinkale");
  auto top = menu->items();
  ASSERT_EQ(top.size(), 6u);
  std::vector<std::string> names;
  for (const auto& e : top) {
    EXPECT_EQ(e.kind, MenuEntry::Kind::Submenu);
    names.push_back(e.text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Dorrinkale", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(top[0].submenu->items().front().text, "About Dorrinkale");
}

// A backend that records what it was asked to draw.
class RecordingTray : public TrayBackend {
 public:
  struct Handle : TrayHandle {
    explicit Handle(RecordingTray& owner) : owner(owner) {}
    void set_menu(const Menu& menu) override { owner.menus.push_back(menu.size()); }
    RecordingTray& owner;
  };
  std::unique_ptr<TrayHandle> create(const TrayConfig& config, std::function<void(const std::string&)> c) override {
    if (fail) throw MenuError("no tray");
    created.push_back(config.id);
    choose = std::move(c);
    return std::make_unique<Handle>(*this);
  }
  bool fail = false;
  std::vector<std::string> created;
  std::vector<std::size_t> menus;
  std::function<void(const std::string&)> choose;
};

TEST(Tray, CreatedOnceByIdAndMenuEventsReachHandlers) {
  auto app = AppBuilder().build();
  auto backend = std::make_shared<RecordingTray>();
  MenuRegistry& reg = menus(*app);
  reg.set_tray_backend(backend);
  std::vector<std::string> seen;
  reg.on_menu_event([&](App&, const std::string& id) { seen.push_back("1:" + id); });
  reg.on_menu_event([&](App&, const std::string& id) { seen.push_back("2:" + id); });

  TrayConfig config;
  config.id = "t";
  config.menu = std::make_shared<Menu>(std::vector<MenuEntry>{MenuEntry::item("x", "X")});
  auto tray = reg.create_tray(config);
  EXPECT_EQ(reg.tray_by_id("t"), tray);
  EXPECT_EQ(reg.tray_by_id("u"), nullptr);
  EXPECT_THROW(reg.create_tray(config), MenuError);
  EXPECT_EQ(backend->created, std::vector<std::string>{"t"});

  tray->set_menu(std::make_shared<Menu>());
  EXPECT_EQ(backend->menus, std::vector<std::size_t>{0});
  EXPECT_EQ(tray->menu()->size(), 0u);

  backend->choose("x");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:x", "2:x"}));

  backend->fail = true;
  config.id = "other";
  EXPECT_THROW(reg.create_tray(config), MenuError);
  EXPECT_EQ(reg.tray_by_id("other"), nullptr);
}

TEST(Image, DecodesPngAndRefusesOtherBytes) {
  // A 1 x 1 red, half-transparent PNG.
  const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xD0, 0x00, 0x00, 0x04, 0x81, 0x01, 0x80,
      0x2C, 0x55, 0xCE, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  Image image = decode_png(png);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  EXPECT_THROW(decode_png({1, 2, 3}), MenuError);
}

}  // namespace
