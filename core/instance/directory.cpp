#include "core/instance/directory.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/cleanup/disk_usage.hpp"
#include "core/instance/store.hpp"
#include "core/state/db.hpp"

namespace torv::instance {

std::filesystem::path instance_dir_path(const std::filesystem::path& data_dir, std::string_view id) {
  return data_dir / "instances" / std::filesystem::path(std::string(id));
}

std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / ".minecraft";
}

bool is_instance_folder(const std::filesystem::path& data_dir, const std::filesystem::path& dir) {
  std::error_code ec;
  auto root = std::filesystem::weakly_canonical(data_dir / "instances", ec);
  if (ec) return false;
  auto target = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  return target.has_filename() && target.parent_path() == root;
}

std::expected<void, std::string> delete_instance_and_files(state::Database& db, RunRegistry& runs, const std::filesystem::path& data_dir,
                                       std::string_view id, runtime::Runtime* rt) {
  // Holding the id keeps a launch of this instance from starting while its files go; a run
  // that is live refuses the delete, since on Linux the removal would succeed under it.
  auto reservation = runs.reserve_delete(std::string(id));
  if (!reservation) return std::unexpected(std::string(kStopBeforeDeleteMessage));

  std::optional<std::string> dir;
  auto listed = db.with([&](state::Connection& c) -> Result<void> {
    TORV_TRY(auto rows, list_instance_rows(c));
    for (const auto& r : rows)
      if (r.id == id) {
        dir = r.instance_dir;
        break;
      }
    return {};
  });
  if (!listed) return std::unexpected(listed.error().display());
  if (!dir) return std::unexpected(fmt::format(fmt::runtime(kInstanceNotFoundMessage), id));

  if (is_instance_folder(data_dir, *dir)) {
    if (auto removed = cleanup::remove_instance_dir(*dir, rt); !removed)
      return std::unexpected(removed.error().display());
  } else {
    spdlog::warn("Instance {} folder {} is outside the instances folder; left in place", id, *dir);
  }
  auto deleted = db.with([&](state::Connection& c) -> Result<void> {
    TORV_TRY(auto n, c.execute("DELETE FROM instance WHERE id = ?1", std::string(id)));
    (void)n;
    return {};
  });
  // The database's own text, without the variant prefix.
  if (!deleted) return std::unexpected(deleted.error().message());
  return {};
}

}  // namespace torv::instance
