#include "libs/audio/pulse.hpp"

#include <mutex>

namespace dk::audio::pulse {

namespace {

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

SourceFacts source_facts(const pa_source_info& i) {
  return {text_or_empty(i.name), text_or_empty(i.description), i.monitor_of_sink != PA_INVALID_INDEX,
          i.sample_spec};
}

// Collects the answers of one info query; `eol < 0` means the server refused it.
template <class T>
struct Reply {
  Connection* conn;
  std::vector<T> items;
  bool failed = false;
};

template <class T, class Info, class Convert>
void collect(const Info* info, int eol, Reply<T>* r, Convert convert) {
  if (eol < 0) r->failed = true;
  if (info && eol == 0) r->items.push_back(convert(*info));
  if (eol != 0) pa_threaded_mainloop_signal(r->conn->loop(), 0);
}

}  // namespace

Connection::Lock::Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
Connection::Lock::~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }

Result<std::shared_ptr<Connection>> Connection::shared() {
  // Never destroyed: streams and the detached silence thread may still hold the connection while the
  // process exits.
  static auto* mutex = new std::mutex;
  static auto* current = new std::shared_ptr<Connection>;
  std::lock_guard<std::mutex> guard(*mutex);
  if (*current && (*current)->healthy()) return *current;
  auto fresh = connect();
  if (!fresh) return std::unexpected(fresh.error());
  *current = fresh.value();
  return fresh;
}

void Connection::on_context_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) conn->failed_.store(true, std::memory_order_release);
  pa_threaded_mainloop_signal(conn->loop_, 0);
}

Result<std::shared_ptr<Connection>> Connection::connect() {
  std::shared_ptr<Connection> conn(new Connection);
  conn->loop_ = pa_threaded_mainloop_new();
  if (!conn->loop_) return std::unexpected(Error{std::nullopt, "connect: cannot create the audio main loop"});
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Dorrinkale");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zid.avedozidiri");
  conn->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(conn->loop_), "Dorrinkale", props);
  pa_proplist_free(props);
  if (!conn->context_) return std::unexpected(Error{std::nullopt, "connect: cannot create the audio context"});
  pa_context_set_state_callback(conn->context_, &Connection::on_context_state, conn.get());
  if (pa_threaded_mainloop_start(conn->loop_) < 0)
    return std::unexpected(Error{std::nullopt, "connect: cannot start the audio main loop"});

  Lock lock(*conn);
  // No autospawn: a missing server is reported, never started behind the user's back.
  if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(conn->error("connect"));
  for (;;) {
    pa_context_state_t st = pa_context_get_state(conn->context_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) return std::unexpected(conn->error("connect"));
    pa_threaded_mainloop_wait(conn->loop_);
  }
  return conn;
}

Connection::~Connection() {
  if (context_) {
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

Error Connection::error(const std::string& what) const {
  int code = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
  if (code == PA_OK) code = PA_ERR_UNKNOWN;
  return Error{code, what + ": " + pa_strerror(code)};
}

bool Connection::await(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && healthy())
    pa_threaded_mainloop_wait(loop_);
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

bool Connection::await_ready(pa_stream* stream) {
  for (;;) {
    pa_stream_state_t st = pa_stream_get_state(stream);
    if (st == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(st) || !healthy()) return false;
    pa_threaded_mainloop_wait(loop_);
  }
}

void Connection::signal_loop(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void Connection::stop(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, &Connection::signal_loop, loop_);
  if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING) {
    if (pa_stream_disconnect(stream) == 0) {
      while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && healthy()) pa_threaded_mainloop_wait(loop_);
    }
  }
  pa_stream_set_state_callback(stream, nullptr, nullptr);
}

Result<ServerDefaults> Connection::defaults() {
  struct R {
    Connection* conn;
    ServerDefaults d;
    bool got = false;
  } r{this, {}, false};
  Lock lock(*this);
  auto cb = [](pa_context*, const pa_server_info* i, void* u) {
    auto* r = static_cast<R*>(u);
    if (i) {
      r->d = {text_or_empty(i->default_sink_name), text_or_empty(i->default_source_name)};
      r->got = true;
    }
    pa_threaded_mainloop_signal(r->conn->loop_, 0);
  };
  if (!await(pa_context_get_server_info(context_, cb, &r)) || !r.got) return std::unexpected(error("server defaults"));
  return r.d;
}

Result<SourceFacts> Connection::source(const std::string& name) {
  Reply<SourceFacts> r{this, {}, false};
  Lock lock(*this);
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* u) {
    collect(i, eol, static_cast<Reply<SourceFacts>*>(u), source_facts);
  };
  if (!await(pa_context_get_source_info_by_name(context_, name.c_str(), cb, &r)) || r.failed ||
      r.items.empty())
    return std::unexpected(error("source " + name));
  return r.items.front();
}

Result<std::vector<SourceFacts>> Connection::sources() {
  Reply<SourceFacts> r{this, {}, false};
  Lock lock(*this);
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* u) {
    collect(i, eol, static_cast<Reply<SourceFacts>*>(u), source_facts);
  };
  if (!await(pa_context_get_source_info_list(context_, cb, &r)) || r.failed) return std::unexpected(error("sources"));
  return std::move(r.items);
}

Result<SinkFacts> Connection::sink(const std::string& name) {
  Reply<SinkFacts> r{this, {}, false};
  Lock lock(*this);
  auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
    collect(i, eol, static_cast<Reply<SinkFacts>*>(u), [](const pa_sink_info& s) {
      return SinkFacts{text_or_empty(s.name), text_or_empty(s.description),
                       text_or_empty(s.monitor_source_name), s.sample_spec};
    });
  };
  if (!await(pa_context_get_sink_info_by_name(context_, name.c_str(), cb, &r)) || r.failed ||
      r.items.empty())
    return std::unexpected(error("sink " + name));
  return r.items.front();
}

}  // namespace dk::audio::pulse
