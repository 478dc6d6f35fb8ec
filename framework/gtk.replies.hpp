// A pending reply to a page's invoke, by the script message handler or by a request of our scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/gtk.object.hpp"
#include "framework/gtk.pages.hpp"
#include "framework/gtk.window.hpp"
#include "framework/webview.hpp"

namespace dk::framework {

// One pending reply to a page's invoke. Answered exactly once, on the main thread; a reply that is
// dropped unanswered tells the page so instead of leaving its promise hanging. `deliver` hands the
// reply text to the page and lets go of what it holds; `release` only lets go (the loop is gone).
class PendingReply {
 public:
  PendingReply(std::function<void(const std::string&)> deliver, std::function<void()> release)
      : deliver_(std::move(deliver)), release_(std::move(release)) {}
  // To a message of the script message handler.
  static std::shared_ptr<PendingReply> to_message(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    return std::make_shared<PendingReply>(
        [reply, context](const std::string& text) {
          GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
          webkit_script_message_reply_return_value(reply, value.get());
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        },
        [reply, context] {
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
  }
  // To a request of our scheme (an invoke with a bytes body).
  static std::shared_ptr<PendingReply> to_request(WebKitURISchemeRequest* request) {
    g_object_ref(request);
    return std::make_shared<PendingReply>(
        [request](const std::string& text) {
          respond(request, std::vector<std::uint8_t>(text.begin(), text.end()), "application/json");
          g_object_unref(request);
        },
        [request] { g_object_unref(request); });
  }
  ~PendingReply() {
    if (!done_.exchange(true))
      send(webview::reply_text({false, "\"the command ended without an answer\"", std::nullopt}));
  }
  void answer(const WindowManager::IpcAnswer& answer) {
    if (!done_.exchange(true)) send(webview::reply_text(answer));
  }

 private:
  void send(std::string text) {
    if (!gtk_post([deliver = deliver_, text = std::move(text)] { deliver(text); })) release_();
  }
  std::function<void(const std::string&)> deliver_;
  std::function<void()> release_;
  std::atomic<bool> done_{false};
};

}  // namespace dk::framework
