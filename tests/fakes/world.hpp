#pragma once
// Every loopback fake that torv-fakeworld starts. A new fake adds one row to the table in
// world.cpp: its name and a function that starts it and reports its TORV_..._URL variables.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace torv::fakes {

struct FakeWorldOptions {
  // Serve the large synthetic game version (~4,000 assets) instead of the small one.
  bool large_version = false;
};

struct RunningFake {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  std::shared_ptr<void> handle;  // keeps the fake serving
};

// Starts every fake on 127.0.0.1, in table order.
std::vector<RunningFake> start_fake_world(const FakeWorldOptions& options = {});

}  // namespace torv::fakes
