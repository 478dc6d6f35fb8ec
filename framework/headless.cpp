#include "framework/headless.hpp"

#include <cctype>
#include <condition_variable>
#include <string>

namespace dk::framework {

namespace {

std::string base64(const std::vector<std::uint8_t>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

HeadlessHost::HeadlessHost(std::ostream& out, std::set<std::string> labels) : out_(out), labels_(std::move(labels)) {}

void HeadlessHost::write_line(const OJson& line) {
  std::string text = line.dump(-1, ' ', false, OJson::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  out_ << text << '\n';
  out_.flush();
}

void HeadlessHost::run_callback(const std::string& label, std::uint32_t id, const OJson& payload, CallbackKind kind) {
  OJson line;
  if (kind == CallbackKind::Event) {
    line["type"] = "event";
    line["window"] = label;
    line["handler"] = id;
    for (auto it = payload.begin(); it != payload.end(); ++it) line[it.key()] = it.value();
  } else {
    line["type"] = "channel";
    line["window"] = label;
    line["channel"] = id;
    line["index"] = payload.value("index", OJson(nullptr));
    if (payload.contains("end")) {
      line["end"] = true;
    } else {
      line["message"] = payload.value("message", OJson(nullptr));
    }
  }
  write_line(line);
}

bool HeadlessHost::has_window(const std::string& label) const { return labels_.count(label) > 0; }

int run_ipc_stdio(App& app, HeadlessHost& host, std::istream& in) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;
  int malformed = 0;

  auto answer = [&host](const Json& id, const Reply& reply) {
    OJson line;
    line["type"] = "answer";
    if (!id.is_null()) line["id"] = to_ordered(id);
    line["ok"] = reply.is_ok();
    if (!reply.is_ok()) {
      line["error"] = reply.error_text();
    } else if (reply.is_bytes()) {
      line["b64"] = base64(reply.data());
    } else {
      line["json"] = reply.json();
    }
    host.write_line(line);
  };

  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_input(text);
    Json msg = parsed ? std::move(parsed->value) : Json();
    Json id = msg.is_object() ? msg.value("id", Json()) : Json();
    auto refuse = [&](const std::string& why) {
      ++malformed;
      answer(id, Reply::error(why));
    };
    if (!parsed && parsed.error() == InputError::TooDeep) {
      refuse("an invoke line " + too_deep_text());
      continue;
    }
    if (!msg.is_object()) {
      refuse("an invoke line must be a JSON object");
      continue;
    }
    InvokeRequest req;
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
      refuse("an invoke line needs a \"cmd\" string");
      continue;
    }
    req.cmd = msg["cmd"].get<std::string>();
    if (msg.contains("window")) {
      if (!msg["window"].is_string()) {
        refuse("\"window\" must be a string");
        continue;
      }
      req.window = msg["window"].get<std::string>();
    }
    if (!host.has_window(req.window)) {
      refuse("window " + req.window + " not found");
      continue;
    }
    if (msg.contains("webview") && msg["webview"].is_string()) req.webview = msg["webview"].get<std::string>();
    if (msg.contains("origin") && msg["origin"].is_string()) req.origin = msg["origin"].get<std::string>();
    // Moved out, not copied: what was repeated in it is known by where its objects are.
    req.args = msg.contains("args") ? std::move(msg["args"]) : Json::object();
    req.repeated = parsed->repeated;
    if (msg.contains("headers")) {
      const Json& headers = msg["headers"];
      bool strings = headers.is_object();
      for (auto it = headers.begin(); strings && it != headers.end(); ++it) strings = it.value().is_string();
      if (!strings) {
        refuse("\"headers\" must be an object of strings");
        continue;
      }
      for (auto it = headers.begin(); it != headers.end(); ++it) {
        std::string name = it.key();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers[name] = it.value().get<std::string>();
      }
    }
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    app.invoke(std::move(req), [&, id](Reply reply) {
      answer(id, reply);
      std::lock_guard lock(mutex);
      if (--pending == 0) done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return pending == 0; });
  return malformed;
}

}  // namespace dk::framework
