#include "libs/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace dk::http {
namespace {

constexpr long kDefaultRedirects = 10;
constexpr long kCurlBuffer = 512 * 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// `location` resolved against `base` the way curl will follow it; empty when it cannot be.
std::string resolve_location(const char* base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (!h || !base || curl_url_set(h.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* out = nullptr;
  std::string resolved;
  if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) == CURLUE_OK && out) resolved = out;
  curl_free(out);
  return resolved;
}

}  // namespace

// Shared by the handlers that wait and the engine thread that fills it; `mutex` guards the members
// below it. The easy handle and the head parser belong to the engine thread once added.
struct Transfer::State {
  std::weak_ptr<Engine> engine;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::vector<std::uint8_t> request_body;
  HeadParser parser;
  bool follows = true;
  bool head_done = false;  // engine thread only
  ParsedUrl url;       // for error texts
  std::function<bool(const std::string&)> redirect_allowed;
  std::function<std::string(const std::string&)> refusal;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::optional<ResponseHead> head;
  bool head_taken = false;
  std::vector<std::uint8_t> buffer;
  bool paused = false;
  bool finished = false;
  bool cancelled = false;
  std::optional<std::string> error;
  int waiting = 0;  // readers and head waiters blocked now: pieces wake nobody otherwise

  explicit State(bool follow) : parser(follow), follows(follow) {}
  ~State() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine() : multi_(curl_multi_init()) {}
  ~Engine() {
    while (!live_.empty()) {
      auto state = live_.begin()->second;
      release(live_.begin());
      finish(*state, kCancelledText);
    }
    curl_multi_cleanup(multi_);
  }

  void run() { thread_ = std::thread([this] { loop(); }); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

  enum class Op { Add, Cancel, Resume };
  void post(Op op, std::shared_ptr<Transfer::State> state) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      queue_.emplace_back(op, std::move(state));
    }
    curl_multi_wakeup(multi_);
  }

  std::size_t live() const { return live_count_.load(); }

 private:
  void loop() {
    while (true) {
      std::deque<std::pair<Op, std::shared_ptr<Transfer::State>>> ops;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ops.swap(queue_);
      }
      for (auto& [op, state] : ops) apply(op, state);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) done(message->easy_handle, message->data.result);
      }
      long timeout = -1;
      curl_multi_timeout(multi_, &timeout);
      if (timeout < 0 || timeout > 1000) timeout = 1000;
      if (timeout > 0) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), nullptr);
    }
  }

  void apply(Op op, const std::shared_ptr<Transfer::State>& state) {
    switch (op) {
      case Op::Add:
        if (state->easy && curl_multi_add_handle(multi_, state->easy) == CURLM_OK) {
          live_.emplace(state->easy, state);
          live_count_ = live_.size();
        } else {
          finish(*state, "error sending request for url (" + state->url.text + ")");
        }
        break;
      case Op::Cancel:
        if (auto it = live_.find(state->easy); it != live_.end()) release(it);
        break;
      case Op::Resume:
        if (live_.count(state->easy)) curl_easy_pause(state->easy, CURLPAUSE_CONT);
        break;
    }
  }

  void done(CURL* easy, CURLcode code) {
    auto it = live_.find(easy);
    if (it == live_.end()) return;
    auto state = it->second;
    release(it);
    if (code == CURLE_OK) {
      finish(*state, std::nullopt);
    } else {
      std::string text;
      {
        std::lock_guard lock(state->mutex);
        if (state->error) text = *state->error;  // the refusal of a redirect
        else text = error_text(code, state->head ? Phase::Body : Phase::Request, state->url);
      }
      finish(*state, text);
    }
  }

  // The handle leaves the multi handle and is freed at once: a finished response keeps only what
  // it buffered.
  void release(std::map<CURL*, std::shared_ptr<Transfer::State>>::iterator it) {
    curl_multi_remove_handle(multi_, it->first);
    curl_easy_cleanup(it->first);
    it->second->easy = nullptr;
    live_.erase(it);
    live_count_ = live_.size();
  }

  static void finish(Transfer::State& state, std::optional<std::string> error) {
    std::lock_guard lock(state.mutex);
    state.finished = true;
    if (error && !state.error) state.error = std::move(error);
    if (!state.error && !state.head) state.error = "error sending request for url (" + state.url.text + ")";
    state.changed.notify_all();
  }

  CURLM* multi_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::pair<Op, std::shared_ptr<Transfer::State>>> queue_;
  std::map<CURL*, std::shared_ptr<Transfer::State>> live_;  // engine thread only
  std::atomic<std::size_t> live_count_{0};
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<Transfer::State*>(user);
  const std::size_t length = size * count;
  if (state.head_done) return length;  // trailers
  const std::string_view line(data, length);
  if (state.parser.feed(line)) {
    ResponseHead head;
    head.status = state.parser.status();
    head.headers = state.parser.headers();
    char* effective = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &effective);
    head.url = effective ? effective : "";
    state.head_done = true;
    std::lock_guard lock(state.mutex);
    state.head = std::move(head);
    state.changed.notify_all();
    return length;
  }
  const long status = state.parser.status();
  const auto location = state.parser.header("location");
  if (trimmed(line).empty() && state.follows && status >= 300 && status < 400 && location) {
    // The next address is checked before curl connects to it.
    char* effective = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string next = resolve_location(effective, *location);
    if (next.empty() || (state.redirect_allowed && !state.redirect_allowed(next))) {
      std::lock_guard lock(state.mutex);
      state.error = state.refusal ? state.refusal(next.empty() ? *location : next)
                                  : "error following redirect for url (" + state.url.text + ")";
      return 0;
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<Transfer::State*>(user);
  const std::size_t length = size * count;
  if (!state.head_done) return length;  // the body of a redirect being followed
  std::lock_guard lock(state.mutex);
  if (state.cancelled) return 0;
  if (state.buffer.size() >= Transfer::kBufferLimit) {
    state.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  state.buffer.insert(state.buffer.end(), data, data + length);
  if (state.waiting) state.changed.notify_all();
  return length;
}

bool is_method(std::string_view method, std::string_view name) {
  return method.size() == name.size() &&
         std::equal(method.begin(), method.end(), name.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Transfer::Transfer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transfer::~Transfer() { cancel(); }

Result<ResponseHead> Transfer::head() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->head || state_->finished || state_->cancelled; });
  if (state_->cancelled) return std::unexpected(Error{kCancelledText});
  if (!state_->head) return std::unexpected(Error{state_->error.value_or(kCancelledText)});
  state_->head_taken = true;
  return *state_->head;
}

bool Transfer::head_taken() const {
  std::lock_guard lock(state_->mutex);
  return state_->head_taken;
}

Result<std::vector<std::uint8_t>> Transfer::read(std::size_t spare) {
  std::vector<std::uint8_t> out;
  bool resume = false;
  {
    std::unique_lock lock(state_->mutex);
    ++state_->waiting;
    state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->finished || state_->cancelled; });
    --state_->waiting;
    if (state_->cancelled) return std::unexpected(Error{kCancelledText});
    if (state_->buffer.empty()) {
      if (state_->error) return std::unexpected(Error{*state_->error});
      return out;
    }
    out.swap(state_->buffer);
    // The next pieces land in a buffer as large as this one was, so a steady stream stops growing it.
    state_->buffer.reserve(out.size() + spare);
    resume = std::exchange(state_->paused, false);
  }
  if (resume) {
    if (auto engine = state_->engine.lock()) engine->post(Engine::Op::Resume, state_);
  }
  out.reserve(out.size() + spare);
  return out;
}

void Transfer::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled || (state_->finished && state_->buffer.empty())) return;
    state_->cancelled = true;
    std::vector<std::uint8_t>().swap(state_->buffer);
    state_->changed.notify_all();
  }
  if (auto engine = state_->engine.lock()) engine->post(Engine::Op::Cancel, state_);
}

Client::Client() : engine_(std::make_shared<Engine>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  engine_->run();
}

Client::~Client() { engine_->stop(); }

std::size_t Client::live_transfers() const { return engine_->live(); }

Client& client() {
  static Client instance;
  return instance;
}

Result<std::shared_ptr<Transfer>> Client::start(RequestSpec spec) {
  UrlError url_error;
  const auto url = parse_url(spec.url, url_error);
  if (!url) return std::unexpected(Error{url_error.text});
  const long redirects = spec.max_redirections ? static_cast<long>(*spec.max_redirections) : kDefaultRedirects;
  auto state = std::make_shared<Transfer::State>(redirects > 0);
  state->url = *url;
  state->engine = engine_;
  state->redirect_allowed = std::move(spec.redirect_allowed);
  state->refusal = std::move(spec.refusal);

  for (const auto& [name, value] : spec.headers) {
    if (!valid_header(name, value)) return std::unexpected(Error{"builder error for url (" + url->text + ")"});
    // Names go out in lower case, as HTTP/2 requires and as the page reads them back.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    state->header_list = curl_slist_append(state->header_list, header_line(lower, value).c_str());
  }
  // curl would otherwise add a header of its own and wait for the server's interim answer.
  state->header_list = curl_slist_append(state->header_list, "Expect:");

  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(Error{"error sending request for url (" + url->text + ")"});
  state->easy = h;
  curl_easy_setopt(h, CURLOPT_URL, url->request.c_str());
  const char* protocols = spec.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kCurlBuffer);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, redirects);
  const Timeouts& bounds = spec.timeouts;
  if (bounds.connect.count() > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds.connect.count()));
  if (bounds.stall.count() > 0) {
    // Less than one byte a second for that long; a transfer paused for its reader is not counted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds.stall.count()));
  }
  if (bounds.total.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.total.count()));
  if (!spec.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, spec.user_agent.c_str());
  if (!spec.proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, spec.proxy.c_str());
  if (!spec.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, spec.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->header_list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());

  const std::string& method = spec.method;
  if (spec.body) state->request_body = std::move(*spec.body);
  if (is_method(method, "GET") && !spec.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (is_method(method, "HEAD")) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->request_body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, state->request_body.data());
    if (!is_method(method, "POST")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  auto transfer = std::shared_ptr<Transfer>(new Transfer(std::move(state)));
  // The engine holds the state while the handle is live; the page holds the transfer.
  engine_->post(Engine::Op::Add, transfer->state_);
  return transfer;
}

}  // namespace dk::http
