// The headless window host and the line protocol of `dorrinkale --headless --ipc-stdio`.
//
// In: one JSON invoke per line,
//     {"window": "main", "cmd": "plugin:helloworld|ping", "args": {}, "id": 7, "origin": "https://x"}
// ("id" is echoed back; "origin" simulates a page from elsewhere; "window" defaults to "main"; an
// optional "headers" object of strings carries the request headers a page sends beside a body).
// Out: one JSON object per line, written as things happen:
//     {"type":"answer","id":7,"ok":true,"json":"pong"}
//     {"type":"answer","id":8,"ok":false,"error":"Command plugin:misc|is_online not allowed by ACL"}
//     {"type":"answer","id":9,"ok":true,"b64":"AAEC"}                (a bytes answer)
//     {"type":"event","window":"indicator","handler":3,"event":"x","id":1,"payload":{...}}
//     {"type":"channel","window":"main","channel":12,"index":0,"message":{...}}
//     {"type":"channel","window":"main","channel":12,"index":3,"end":true}
// A line that is not a JSON object answers {"type":"answer","ok":false,"error":"..."}.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include "framework/app.hpp"

namespace dk::framework {

class HeadlessHost : public WindowHost {
 public:
  explicit HeadlessHost(std::ostream& out, std::set<std::string> labels = {"main", "indicator"});
  void run_callback(const std::string& label, std::uint32_t id, const OJson& payload, CallbackKind kind) override;
  bool has_window(const std::string& label) const override;
  // Writes one line (thread safe).
  void write_line(const OJson& line);

 private:
  std::ostream& out_;
  std::set<std::string> labels_;
  std::mutex mutex_;
};

// Reads invokes from `in` until its end, then waits for the answers still running. Returns the
// number of malformed lines.
int run_ipc_stdio(App& app, HeadlessHost& host, std::istream& in);

}  // namespace dk::framework
