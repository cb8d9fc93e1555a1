#pragma once
// Every loopback fake that torv-fakeworld starts. A new fake adds one row to the table in
// world.cpp: its name and a function that starts it and reports its TORV_..._URL variables.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::fakes {

class FakeServer;

struct FakeWorldOptions {
  // Serve the large synthetic game version (~4,000 assets) instead of the small one.
  bool large_version = false;
};

// The settings of a control file: NAME=VALUE lines, a name given more than once keeps every value.
using ControlSettings = std::multimap<std::string, std::string, std::less<>>;

struct RunningFake {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  std::shared_ptr<void> handle;  // keeps the fake serving
  // The fake's HTTP server, whose routes a control file may fault (none for fakes without one).
  FakeServer* server = nullptr;
  // Takes the fake's own settings from a control file (an absent one means the normal
  // behaviour); answers a text per value it cannot read.
  std::function<std::vector<std::string>(const ControlSettings&)> control;
};

// Starts every fake on 127.0.0.1, in table order.
std::vector<RunningFake> start_fake_world(const FakeWorldOptions& options = {});

// The faults a control file asks for, applied to the running fakes. The file describes the
// whole wanted state: whatever an earlier text asked and this one does not is undone.
//
//   TORV_FAKE_ROUTE=<fake> <METHOD> <path> <fault>   (one line per route; a path starting with
//       "^" is a regular expression) where <fault> is a status (`503`), `garbage` (200 with a
//       body no parser reads), `cut` (the route's own answer broken off halfway through its
//       announced length) or `delay:<ms>` (the route's own answer, that much later)
//   TORV_FAKE_PARTY=refuse-upgrade[:<status>]   the party service refuses the WebSocket upgrade
//   TORV_FAKE_PARTY=close-keep-open[:<code>]   the party service sends a close frame (code 1000 or
//       the one given, 1000-4999) and leaves TCP open: to the members connected when the setting
//       appears (or its code changes), and to each later connection right after its greeting
//   TORV_FAKE_JAVA=fails | hangs | old[:<major>]   the Java runtime host's next package
//   TORV_FAKE_JAVA_RELEASE=<name>   the release name the Java runtime host answers
//   TORV_FAKE_RELEASE=bad-signature   the stable build comes with a signature that does not verify
class FakeWorldControl {
 public:
  explicit FakeWorldControl(std::vector<RunningFake>& fakes) : fakes_(fakes) {}
  // Returns a text per line or value it could not apply (the rest is applied).
  std::vector<std::string> apply(std::string_view text);

 private:
  std::vector<RunningFake>& fakes_;
  std::vector<std::pair<FakeServer*, std::pair<std::string, std::string>>> scripted_;  // method, path
};

}  // namespace torv::fakes
