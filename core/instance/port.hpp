#pragma once
// The port of a local test server: the first port of the test range that nothing on the
// loopback interface uses, proven by a timed connection attempt and a bind on 127.0.0.1 and
// [::1]. No socket stays open afterwards, so the port is only known to have been free.

#include <chrono>
#include <cstdint>

#include "core/error.hpp"

namespace torv::instance {

struct PortSearch {
  std::uint16_t first = 25565;
  // How many ports from `first` up are tried (25565 to 25664).
  std::uint16_t count = 100;
  std::chrono::milliseconds connect_limit{50};
};

// The first free port, or the NoAvailablePort error ("No available port"). Where the IPv6
// loopback address cannot be bound at all (a container without IPv6), the [::1] checks are
// skipped rather than failing every port.
Result<std::uint16_t> find_free_server_port(const PortSearch& search = {});

}  // namespace torv::instance
