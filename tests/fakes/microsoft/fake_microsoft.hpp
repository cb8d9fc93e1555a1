#pragma once
// Loopback fakes of the Microsoft device-code sign-in, Xbox Live, XSTS and the game services.

#include <atomic>
#include <mutex>
#include <string>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakeMicrosoft {
 public:
  enum class DeviceOutcome { Approve, Decline, Expire, Never };
  enum class XstsOutcome { Ok, NoXboxAccount };

  FakeMicrosoft();
  // Stops serving before the members its handlers read are gone.
  ~FakeMicrosoft() { server_.stop(); }
  void start() { server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }

  // Device sign-in: how many polls answer "authorization_pending" before the outcome.
  std::atomic<int> pending_polls{1};
  std::atomic<DeviceOutcome> device_outcome{DeviceOutcome::Approve};
  std::atomic<XstsOutcome> xsts_outcome{XstsOutcome::Ok};
  std::atomic<bool> refresh_fails{false};
  std::atomic<bool> refresh_garbage{false};
  std::atomic<int> token_counter{0};

  std::string profile_id = "0123456789abcdef0123456789abcdef";
  std::string profile_name = "Alex";
  // The game access token the services hand out next ("mc-access-<n>").
  std::string last_mc_token() const;

 private:
  FakeServer server_;
  std::atomic<int> polls_{0};
  mutable std::mutex mutex_;
  std::string last_mc_token_;
};

}  // namespace torv::fakes
