#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace torv::log {
class LogBroadcast;
}

namespace torv::app {
struct AppState;
}

namespace torv::app::api {

// What every handler and the guard receive. Copies share everything behind them; nothing in
// it changes while the server runs.
struct ApiState {
  std::shared_ptr<AppState> app;
  std::filesystem::path data_dir;
  std::shared_ptr<const std::string> token;
  // Live log lines, for the log stream route.
  std::shared_ptr<log::LogBroadcast> log_tx;
};

}  // namespace torv::app::api
