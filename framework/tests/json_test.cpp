#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/args.hpp"
#include "framework/channel.hpp"
#include "framework/json.hpp"

using namespace dk::framework;

namespace {

// The refusal text of reading `key` with `read`, or "" when it reads.
std::string refusal(const std::string& body, const std::function<void(const Args&)>& read) {
  auto parsed = parse_input(body);
  if (!parsed) return "unparsed";
  try {
    read(Args("start_session", std::move(parsed->value), {}, std::move(parsed->repeated)));
  } catch (const ArgError& e) {
    return e.what();
  }
  return "";
}

template <class T>
std::function<void(const Args&)> get(const char* key) {
  return [key](const Args& a) { (void)a.get<T>(key); };
}

}  // namespace

struct Cfg {
  bool mic = true;
  std::optional<std::string> language;
  std::vector<std::string> keywords;
};

// A record type of this test, read the way plugins read theirs.
Cfg read_json(const Json& v, Tag<Cfg>) {
  Cfg c;
  RecordReader("Cfg")
      .field("mic", c.mic)
      .field("language", c.language)
      .field("keywords", c.keywords)
      .refuse_repeats()
      .read(v);
  return c;
}

struct Needs {
  std::string id;
  bool flag = false;
};
Needs read_json(const Json& v, Tag<Needs>) {
  Needs n;
  RecordReader("Needs").required("id", n.id).field("flag", n.flag).read(v);
  return n;
}

TEST(ArgsRefusal, ReasonsByteForByte) {
  const std::string p = "invalid args `k` for command `start_session`: ";
  struct Case {
    const char* body;
    std::function<void(const Args&)> read;
    std::string reason;
  } cases[] = {
      {R"({})", get<std::string>("k"), "command start_session missing required key k"},
      {R"({"k":7})", get<std::string>("k"), "invalid type: integer `7`, expected a string"},
      {R"({"k":null})", get<bool>("k"), "invalid type: null, expected a boolean"},
      {R"({"k":"a\"b\n"})", get<bool>("k"), R"(invalid type: string "a\"b\n", expected a boolean)"},
      {R"({"k":true})", get<std::string>("k"), "invalid type: boolean `true`, expected a string"},
      {R"({"k":-1})", get<std::uint32_t>("k"), "invalid value: integer `-1`, expected u32"},
      {R"({"k":300})", get<std::uint8_t>("k"), "invalid value: integer `300`, expected u8"},
      {R"({"k":5000000000})", get<std::int32_t>("k"), "invalid value: integer `5000000000`, expected i32"},
      {R"({"k":1.5})", get<std::uint32_t>("k"), "invalid type: floating point `1.5`, expected u32"},
      {R"({"k":1.0})", get<std::int64_t>("k"), "invalid type: floating point `1.0`, expected i64"},
      {R"({"k":"x"})", get<float>("k"), R"(invalid type: string "x", expected f32)"},
      {R"({"k":{"a":1}})", get<std::vector<std::string>>("k"), "invalid type: map, expected a sequence"},
      {R"({"k":["a",2]})", get<std::vector<std::string>>("k"), "invalid type: integer `2`, expected a string"},
      {R"({"k":[1]})", get<std::string>("k"), "invalid type: sequence, expected a string"},
      {R"({"k":null})", get<Cfg>("k"), "invalid type: null, expected struct Cfg"},
      {R"({"k":{"mic":null}})", get<Cfg>("k"), "invalid type: null, expected a boolean"},
      {R"({"k":[true,null,[],1]})", get<Cfg>("k"), "invalid length 4, expected fewer elements in array"},
      {R"({"k":{"flag":true}})", get<Needs>("k"), "missing field `id`"},
      {R"({"k":[]})", get<Needs>("k"), "invalid length 0, expected struct Needs with 2 elements"},
      // Members are read in name order: "keywords" fails before "mic" whatever the text's order.
      {R"({"k":{"mic":1,"keywords":2}})", get<Cfg>("k"), "invalid type: integer `2`, expected a sequence"},
      // A repeated member keeps its last value, except for a field of a record that refuses repeats.
      {R"({"k":1,"k":"fine"})", get<std::string>("k"), ""},
      {R"({"k":{"language":"en","mic":true,"mic":false}})", get<Cfg>("k"), "duplicate field `mic`"},
      {R"({"k":{"mic":1,"keywords":[],"mic":true}})", get<Cfg>("k"), "duplicate field `mic`"},
      {R"({"k":{"other":1,"other":2}})", get<Cfg>("k"), ""},
      {R"({"k":[{"mic":true}],"j":{"mic":true,"mic":true}})", get<std::vector<Cfg>>("k"), ""},
      {R"({"k":[{},{"keywords":[],"keywords":[]}]})", get<std::vector<Cfg>>("k"), "duplicate field `keywords`"},
      {R"({"k":{"id":"a","id":"b"}})", get<Needs>("k"), ""},
      // Optional arguments may be absent or null, but not of the wrong kind.
      {R"({"k":null})", [](const Args& a) { EXPECT_FALSE(a.opt<std::string>("k")); }, ""},
      {R"({})", [](const Args& a) { EXPECT_FALSE(a.opt<std::string>("k")); }, ""},
      {R"({"k":3})", [](const Args& a) { (void)a.opt<std::string>("k"); },
       "invalid type: integer `3`, expected a string"},
      {R"({"k":"nope"})", [](const Args& a) { (void)a.channel("k"); },
       "invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.body, c.read), c.reason.empty() ? "" : p + c.reason) << c.body;
  }
}

TEST(ArgsRefusal, BytesPayloadAndFirstFailingArgumentWins) {
  auto bytes = Args::from_bytes("write_file", {1, 2, 3});
  try {
    (void)bytes.get<std::string>("path");
    FAIL();
  } catch (const ArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `path` for command `write_file`: command write_file expected a value for key path "
                 "but the IPC call used a bytes payload");
  }
  // Arguments are read in parameter order: the first that fails is the one reported.
  auto both_bad = [](const Args& a) {
    (void)a.get<std::string>("sessionId");
    (void)a.get<Cfg>("config");
  };
  EXPECT_EQ(refusal(R"({"config":7,"sessionId":1})", both_bad),
            "invalid args `sessionId` for command `start_session`: invalid type: integer `1`, expected a string");
}

TEST(JsonReading, RecordsAndUnitVariants) {
  auto empty_obj = from_json<Cfg>(Json::object());
  auto empty_arr = from_json<Cfg>(Json::array());
  for (const auto& c : {empty_obj, empty_arr}) {
    EXPECT_TRUE(c.mic);
    EXPECT_FALSE(c.language);
    EXPECT_TRUE(c.keywords.empty());
  }
  auto arr = from_json<Cfg>(Json::parse(R"([false, "en"])"));
  EXPECT_FALSE(arr.mic);
  EXPECT_EQ(arr.language, "en");
  auto extra = from_json<Cfg>(Json::parse(R"({"unknown": [1, {}], "language": null})"));
  EXPECT_FALSE(extra.language);

  const std::vector<std::string_view> three = {"left-half", "right-half", "center"};
  const std::vector<std::string_view> two = {"main", "indicator"};
  EXPECT_EQ(read_unit_variant(Json("center"), three), 2u);
  EXPECT_EQ(read_unit_variant(Json::parse(R"({"indicator": null})"), two), 1u);
  struct Bad {
    const char* json;
    const std::vector<std::string_view>* names;
    const char* reason;
  } bad[] = {
      {R"("Center")", &three, "unknown variant `Center`, expected one of `left-half`, `right-half`, `center`"},
      {R"("Main")", &two, "unknown variant `Main`, expected `main` or `indicator`"},
      {R"(3)", &three, "invalid type: integer `3`, expected string or map"},
      {R"({"center": true})", &three, "invalid type: boolean `true`, expected unit"},
      {R"({"main": null, "indicator": null})", &two, "invalid value: map, expected map with a single key"},
      {R"({})", &two, "invalid value: map, expected map with a single key"},
  };
  for (const auto& b : bad) {
    try {
      read_unit_variant(Json::parse(b.json), *b.names);
      ADD_FAILURE() << b.json;
    } catch (const JsonError& e) {
      EXPECT_STREQ(e.what(), b.reason) << b.json;
    }
  }
}

TEST(JsonReading, FloatDescriptionsAreShortestRoundTrip) {
  struct {
    double value;
    const char* text;
  } cases[] = {{1.0, "1.0"},   {1.5, "1.5"},       {0.1, "0.1"},    {-2.25, "-2.25"},
               {1e20, "1e20"}, {1e15, "1000000000000000.0"},      {1.5e-7, "1.5e-7"},
               {0.0001, "0.0001"}, {123456.789, "123456.789"}, {0.0, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text);
}

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonInput, DepthLimitRepeatsAndParity) {
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
    return s + "1" + std::string(100'000, '}');
  }();
  struct Case {
    std::string text;
    std::optional<InputError> error;
  } cases[] = {
      {nested(kMaxDepth), std::nullopt},
      {nested(kMaxDepth + 1), InputError::TooDeep},
      {nested(100'000), InputError::TooDeep},
      {objects, InputError::TooDeep},
      {"[" + nested(100'000).substr(0, 100'000), InputError::TooDeep},  // deep and never closed
      {" {\"a\": [1, 2.5, \"x\", null, true, -3]}\n", std::nullopt},
      {"{\"a\":1} x", InputError::Malformed},
      {"[1,]", InputError::Malformed},
      {"", InputError::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_input(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error(), *c.error) << c.text.substr(0, 40);
    } else {
      ASSERT_TRUE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed->value, Json::parse(c.text));
      EXPECT_EQ(to_ordered(parsed->value).dump(), Json::parse(c.text).dump());
    }
  }
  EXPECT_EQ(too_deep_text(), "nested deeper than 512 levels");

  // Repeats are told apart per object, also in a tree moved elsewhere.
  auto parsed = parse_input(R"({"b":{"x":1,"x":2,"y":0},"a":[{"x":1},{"z":1,"z":{"x":1,"x":1}}],"b2":{"x":1}})");
  ASSERT_TRUE(parsed && parsed->repeated);
  const Json tree = std::move(parsed->value);
  const RepeatedKeys& keys = *parsed->repeated;
  EXPECT_EQ(tree["b"]["x"], 2);
  EXPECT_EQ(*keys.of(tree["b"]), std::vector<std::string>{"x"});
  EXPECT_EQ(*keys.of(tree["a"][1]), std::vector<std::string>{"z"});
  EXPECT_EQ(*keys.of(tree["a"][1]["z"]), std::vector<std::string>{"x"});
  for (const Json* clean : {&tree, &tree["a"][0], &tree["b2"]}) EXPECT_EQ(keys.of(*clean), nullptr);
  EXPECT_FALSE(parse_input(R"({"a":{"a":1}})")->repeated);
}

TEST(JsonWriting, OrderedOutputKeepsDeclaredOrder) {
  OJson event;
  event["type"] = "recognition_result";
  event["words"] = OJson::array();
  OJson seg;
  seg["index"] = 0;
  seg["text"] = "hi";
  seg["start_ms"] = nullptr;
  seg["end_ms"] = nullptr;
  event["words"].push_back(seg);
  EXPECT_EQ(event.dump(),
            R"({"type":"recognition_result","words":[{"index":0,"text":"hi","start_ms":null,"end_ms":null}]})");
}

TEST(Channels, MessagesInOrderThenEnd) {
  std::vector<std::string> seen;
  {
    Args a("download_file", Json{{"onProgress", "__CHANNEL__:12"}},
           [&](std::uint32_t id) { return Channel(id, [&](const OJson& p) { seen.push_back(p.dump()); }); });
    Channel ch = a.channel("onProgress");
    EXPECT_EQ(ch.id(), 12u);
    Channel copy = ch;
    ch.send(OJson{{"progress", 1}});
    copy.send("two");
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"message":{"progress":1},"index":0})");
  EXPECT_EQ(seen[1], R"({"message":"two","index":1})");
  EXPECT_EQ(seen[2], R"({"end":true,"index":2})");
  EXPECT_FALSE(parse_channel_id("__CHANNEL__:"));
  EXPECT_FALSE(parse_channel_id("__CHANNEL__:1x"));
  EXPECT_FALSE(parse_channel_id("__CHANNEL__:99999999999"));
}
