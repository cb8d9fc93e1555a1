// Log commands of the Logs page: list a mod instance's or a profile's log files, read one
// (redacted), summarise a crash report. File work runs on the blocking pool; the database lock
// is held only while rows are read.

#include <fmt/format.h>

#include "app/src/commands/registry.hpp"
#include "core/log/listing.hpp"
#include "core/log/reading.hpp"
#include "core/runtime/blocking.hpp"
#include "core/state/db.hpp"

namespace torv::app::commands {
namespace {

using Entries = std::vector<log::LogFileEntry>;

const Registration get_instance_logs_cmd("get_instance_logs", [](Call& c) -> Result<Entries> {
  auto id = c.arg<std::string>("instanceId");
  AppState& s = c.state();
  return runtime::run_blocking_or_fail(s.rt, [&] { return log::list_instance_log_files(*s.db, s.data_dir, id); });
});

const Registration get_profile_logs_cmd("get_profile_logs", [](Call& c) -> Result<Entries> {
  auto id = c.arg<std::string>("profileId");
  AppState& s = c.state();
  TORV_TRY(std::optional<std::filesystem::path> game_dir, log::find_profile_game_dir(*s.db, id));
  if (!game_dir) return fail(CoreError::not_found(fmt::format(log::kProfileNotFound, id)));
  const auto root = log::profile_log_root(*game_dir);
  return runtime::run_blocking_or_fail(s.rt, [&] { return log::list_log_files(root, s.data_dir); });
});

const Registration read_log_file_cmd("read_log_file", [](Call& c) -> Result<std::string> {
  auto path = c.arg<std::string>("path");
  auto max_lines = c.opt_arg<std::uint64_t>("maxLines");
  AppState& s = c.state();
  return runtime::run_blocking_or_fail(s.rt,
                                       [&] { return log::read_known_log_tail(*s.db, s.data_dir, path, max_lines); });
});

// Answers a read failure with the system's words alone, without the "IO error: " prefix.
const Registration parse_crash_report_cmd("parse_crash_report",
                                          [](Call& c) -> std::expected<log::CrashSummary, std::string> {
                                            auto path = c.arg<std::string>("path");
                                            AppState& s = c.state();
                                            auto summary = runtime::run_blocking_or_fail(s.rt, [&] {
                                              return log::read_known_crash_summary(*s.db, s.data_dir, path);
                                            });
                                            if (!summary) {
                                              const CoreError& e = summary.error();
                                              return std::unexpected(e.kind() == CoreError::Kind::Io ? e.message()
                                                                                                     : e.display());
                                            }
                                            return std::move(*summary);
                                          });

}  // namespace
}  // namespace torv::app::commands
