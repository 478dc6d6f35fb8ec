#include "framework/command_table.hpp"

#include <gtest/gtest.h>

namespace dk::framework {
namespace {

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      {.name = "fetch",
       .params = {{"file_path", "string"}, {"on_progress", "Channel<Progress>"}},
       .doc = "fetches\nthe file",
       .returns = "string",
       .handler = [](Invocation&) -> Reply { return "fetched"; }},
      {.name = "ping",
       .doc = {" one", " two"},
       .dispatch = Dispatch::Inline,
       .handler = [](Invocation&) -> Reply { return nullptr; }},
      {.name = "quiet", .handler = [](Invocation&) -> Reply { return nullptr; }},
      {.name = "store",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation&) -> Reply { return nullptr; }},
  };
  return commands;
}

TEST(CommandTable, RegistersEveryCommandAsItsDispatchSays) {
  Plugin plugin("sample");
  plugin.commands(table());
  ASSERT_EQ(plugin.commands().size(), 4u);
  EXPECT_FALSE(plugin.commands().at("fetch").inline_);
  EXPECT_TRUE(plugin.commands().at("ping").inline_);
  EXPECT_FALSE(plugin.commands().at("quiet").inline_);
  EXPECT_FALSE(plugin.commands().at("fetch").ordered);
  EXPECT_TRUE(plugin.commands().at("store").ordered);
  EXPECT_FALSE(plugin.commands().at("store").inline_);
}

TEST(CommandTable, DescriptionHasOneFormForEveryPlugin) {
  const OJson d = Bindings("sample", table())
                      .type(record_type("Progress", "progress of a fetch",
                                        {{"done", "number", {" bytes so far"}}, {"total", "number"}}))
                      .type(variant_type("Mode", {}, {{"Fast", ""}, {"Carry", "Progress", "with a payload"}}))
                      .event("fetch-event", "FetchEvent")
                      .build();
  EXPECT_EQ(d.dump(),
            R"({"plugin":"sample","commands":[)"
            R"({"name":"fetch","async":true,"params":[{"name":"file_path","type":"string"},)"
            R"({"name":"on_progress","type":"Channel<Progress>"}],"doc":"fetches\nthe file","returns":"string"},)"
            R"({"name":"ping","async":false,"params":[],"doc":[" one"," two"],"returns":"null"},)"
            R"({"name":"quiet","async":true,"params":[],"returns":"null"},)"
            R"({"name":"store","async":true,"params":[],"returns":"null"}],)"
            R"("types":[{"name":"Progress","doc":"progress of a fetch","fields":[)"
            R"({"name":"done","type":"number","doc":[" bytes so far"]},{"name":"total","type":"number"}]},)"
            R"({"name":"Mode","variants":[{"name":"Fast","type":""},)"
            R"({"name":"Carry","type":"Progress","doc":"with a payload"}]}],)"
            R"("events":[{"name":"fetch-event","key":"fetchEvent","payload":"FetchEvent"}]})");
  // No events: no "events" member.
  EXPECT_FALSE(Bindings("sample", {}).build().contains("events"));
}

struct KindError {
  std::string to_string() const { return "kind failed"; }
};

TEST(CommandTable, AnswerGivesTheValueOrTheDisplayText) {
  struct Case {
    Reply reply;
    bool ok;
    std::string text;  // the JSON answer, or the error text
  };
  const Case cases[] = {
      {answer(std::expected<int, std::string>(7)), true, "7"},
      {answer(std::expected<void, std::string>()), true, "null"},
      {answer(std::expected<std::string, KindError>("a")), true, R"("a")"},
      {answer(std::expected<int, std::string>(std::unexpected("plain text"))), false, "plain text"},
      {answer(std::expected<void, KindError>(std::unexpected(KindError{}))), false, "kind failed"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.reply.is_ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? c.reply.json().dump() : c.reply.error_text(), c.text);
  }
}

}  // namespace
}  // namespace dk::framework
