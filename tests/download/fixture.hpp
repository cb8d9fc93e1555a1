#pragma once
// Shared set-up of the download tests: a loopback fake, a scratch folder, a client, waits
// shortened to milliseconds, and the warn lines the worker logs.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/download/checksum.hpp"
#include "core/download/manager.hpp"
#include "core/net/http_client.hpp"
#include "tests/fakes/kit/fake_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::download::testing {

class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> warnings() {
    std::lock_guard lock(lines_mutex_);
    return warnings_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level != spdlog::level::warn) return;
    std::lock_guard lock(lines_mutex_);
    warnings_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<std::string> warnings_;
};

inline std::string sha1_hex(const std::string& data) {
  ChecksumHasher h(HashAlgorithm::sha1);
  h.update(data);
  return std::move(h).finish();
}

// Deterministic filler of `n` bytes, different per seed.
inline std::string filler(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CapturingSink>();
    spdlog::default_logger()->sinks().push_back(sink_);
    fake_.start();
  }
  void TearDown() override {
    // Jobs of a failed batch run on in the background; let them end before the fake goes.
    detail::wait_until_idle();
    detail::drop_connections();
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, sink_);
  }

  std::vector<std::string> warnings() { return sink_->warnings(); }
  std::filesystem::path dest(const std::string& rel) const { return dir_ / rel; }

  net::HttpClient client_{net::HttpClientOptions{"Torv-test/1", ""}};
  DownloadTimings fast_{std::chrono::milliseconds(5), std::chrono::milliseconds(400)};
  DownloadManager manager_{client_, fast_};
  fakes::FakeServer fake_;
  torv::testing::TempDir dir_;
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace torv::download::testing
