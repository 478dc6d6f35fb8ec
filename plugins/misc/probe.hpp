// The online probe: the system's ping against a well-known address; the first reply says online,
// the first lost echo or the end of the tool says offline.
//
// Thread safety: `is_online` may run on several threads at once; each call has its own probe. It
// blocks its thread until the first result, at most `deadline`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dk::misc {

enum class PingLine { Skip, Reply, Timeout };

// Reads one line of ping's output (with LANG=C): "... time=12.3 ms" or "... time=123 ms" is a reply;
// "Request timeout ..." and "no answer yet for icmp_seq=N" (reported with -O) are a lost echo;
// everything else, the "PING " header included, is skipped.
PingLine classify_ping_line(std::string_view line);

struct ProbeOptions {
  std::string program = "ping";  // looked up on PATH
  std::string target;            // an IPv4 address
  // Bound on the wait for the first result; the tool's own reports normally come within a second.
  std::chrono::milliseconds deadline{std::chrono::seconds(10)};
};

// Never fails: a tool that cannot be started, ends first or says nothing in time means offline.
bool is_online(const ProbeOptions& options);

}  // namespace dk::misc
