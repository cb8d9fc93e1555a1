#pragma once
// Helpers of the database tests: a captured log and databases built up to a given migration.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/state/db.hpp"
#include "core/state/migrations.hpp"

namespace torv::state::testing {

// Routes the default logger into memory for the life of the object.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)) {
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("captured", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The message texts logged so far, oldest first.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) out.emplace_back(m.payload.data(), m.payload.size());
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

inline Connection must_open_memory() {
  auto c = Connection::open_in_memory();
  if (!c) throw std::runtime_error(c.error().display());
  return std::move(*c);
}

// Applies the first `count` migrations of the list.
inline void migrate_first(Connection& conn, std::size_t count) {
  auto r = apply_migrations(conn, std::span<const Migration>(MIGRATIONS).first(count));
  if (!r) throw std::runtime_error(r.error().display());
}

// Index (0-based) of a migration in the list.
inline std::size_t migration_index(const std::string& name) {
  for (std::size_t i = 0; i < MIGRATIONS.size(); ++i)
    if (name == MIGRATIONS[i].name) return i;
  throw std::runtime_error("no migration " + name);
}

}  // namespace torv::state::testing
