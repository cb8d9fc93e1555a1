/*
 * Carries out the profile operations by pairing each database change with the file work and the
 * event that belong to it. Database access goes through s.db.with, file work through the blocking
 * runner, and a change is announced only after both are done. Creating and duplicating insert the
 * row first, because the new row's id names the folder; deleting removes the row first and the
 * folder after it. Before a profile folder is removed or filled with a copy, its path must resolve
 * inside the profiles folder, since that path is read from a row. Reads and failed operations
 * announce nothing.
 */
#include "core/profile/operations.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/os/confine.hpp"
#include "core/profile/overrides.hpp"
#include "core/runtime/blocking.hpp"
#include "core/util/utf8.hpp"

namespace torv::profile {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideProfilesLog = "Refusing to touch {}: it is not inside the profiles folder";
constexpr const char* kCopyLoopLog = "Not copying {} again: it leads back into a folder being copied";
// Fills the reason part of the "Create {}: {}" error when a duplicate's folder is refused.
constexpr const char* kOutsideProfilesText = "the folder is not inside the profiles folder";

std::string os_text(const std::error_code& ec) { return CoreError::io_from(ec).message(); }

// Called as the last step of an operation, once its database call has returned. The payload is an
// empty object, so a listener learns that something changed but not which profile.
void emit_profiles_changed(ProfileServices& s) {
  // The window may be gone; a failed emission never fails the operation.
  try {
    s.events.emit(kProfilesChangedEvent, nlohmann::json::object());
  } catch (...) {
  }
}

// The folder a profile owns: the parent of its game directory (or the game directory itself
// when it has no parent).
fs::path profile_folder(const fs::path& game_dir) {
  // For "profiles/ab12/.minecraft" this gives "profiles/ab12", so removal takes the whole folder
  // of the profile and not just the game directory in it.
  fs::path parent = game_dir.parent_path();
  return parent.empty() ? game_dir : parent;
}

// Removes a profile's folder, but only when it resolves inside the profiles folder: the path
// comes from the database and must never lead the removal elsewhere. Failures are ignored.
void remove_profile_folder(const fs::path& profiles_root, const fs::path& folder) {
  if (!os::resolves_under(profiles_root, folder)) {
    spdlog::warn(kOutsideProfilesLog, folder.string());
    return;
  }
  std::error_code ec;
  // The error_code form does not report a file system failure by throwing, so a folder that is
  // already gone or partly locked does not fail the caller.
  fs::remove_all(folder, ec);
}

// Compares whole path components, so "/p/ab2" is not below "/p/ab", while "/p/ab" and "/p/ab/x"
// both are. Links and ".." are not resolved here, so both paths must be resolved beforehand. An
// empty root would match every path, which is why the caller tests for that first.
bool same_or_below(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// State shared by all levels of one copy; each copy needs a fresh one.
struct CopyWalk {
  std::vector<fs::path> on_path;  // resolved folders being copied, outermost first
  fs::path target_root;           // resolved target of the whole copy
};

// Copies one folder level and calls itself for subfolders. The first failure ends the whole copy
// and leaves what was already written; cleaning up is the caller's task.
Result<void> copy_tree(const fs::path& source, const fs::path& target, CopyWalk& walk) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(CoreError::instance(fmt::format("Create {}: {}", target.string(), os_text(ec))));
  // Resolving needs an existing path, so this comes after the folder is created. The outermost
  // call sets it, and deeper calls then find it filled.
  if (walk.target_root.empty()) walk.target_root = fs::canonical(target, ec);

  fs::directory_iterator it(source, ec);
  if (ec) return fail(CoreError::instance(fmt::format("Read {}: {}", source.string(), os_text(ec))));
  fs::path resolved_source = fs::canonical(source, ec);
  // Pushed only after the early returns above, so each push is matched by the pop at the end.
  walk.on_path.push_back(ec ? source : resolved_source);

  Result<void> result;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the rest of the listing cannot be read
    const fs::path& from = it->path();
    const fs::path name = from.filename();
    const std::string name_text = name.string();
    if (name_text.empty() || !util::is_valid_utf8(name_text)) continue;
    const fs::path to = target / name;

    std::error_code sec;
    // A link is judged by what it points to, so a linked file or folder is copied as a real one.
    const fs::file_status st = fs::status(from, sec);  // links followed
    if (sec) continue;
    if (fs::is_directory(st)) {
      // Holds at every depth, but only for folders; a plain file named "natives" is still copied.
      if (name_text == "natives") continue;
      fs::path resolved = fs::canonical(from, sec);
      if (!sec) {
        // Only folders currently open on the path count, so two links to the same sibling folder
        // are both copied in full. The target check covers a target inside the source: copying
        // "/a" to "/a/copy" meets "/a/copy" as an entry, and entering it would copy the copy into
        // itself without end.
        bool loops = std::find(walk.on_path.begin(), walk.on_path.end(), resolved) != walk.on_path.end() ||
                     (!walk.target_root.empty() && same_or_below(resolved, walk.target_root));
        if (loops) {
          spdlog::warn(kCopyLoopLog, from.string());
          continue;
        }
      }
      result = copy_tree(from, to, walk);
      // Leaves the loop and does not return, so that the pop below still runs.
      if (!result) break;
    } else if (fs::is_regular_file(st)) {
      if (name_text.ends_with(".part")) continue;
      std::error_code cec;
      // Without overwrite_existing, a file already present in the target would be reported as an
      // error.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, cec);
      if (cec) {
        result = fail(CoreError::instance(fmt::format("Copy {}: {}", from.string(), os_text(cec))));
        break;
      }
    }
  }
  walk.on_path.pop_back();
  return result;
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  // Returns before the target is created, so a profile whose game directory does not exist yet can
  // be duplicated without a copy error.
  if (ec || !fs::exists(st)) return {};
  CopyWalk walk;
  return copy_tree(source, target, walk);
}

Result<std::vector<Profile>> list_profiles(ProfileServices& s) {
  auto r = s.db.with([&](state::Connection& c) { return list_user_profiles(c); });
  if (!r) return fail(std::move(r).error());
  return std::move(*r);
}

Result<Profile> create_profile(ProfileServices& s, std::string_view name, std::string_view mc_version,
                               const std::optional<std::string>& loader,
                               const std::optional<std::string>& loader_version) {
  const fs::path profiles = s.profiles_root();
  // The profiles folder is made before the row, so a failure here leaves the database untouched.
  std::error_code ec = runtime::run_blocking(s.rt, [&] {
    std::error_code e;
    fs::create_directories(profiles, e);
    return e;
  });
  if (ec) return fail(CoreError::profile(fmt::format(kCreateInstancesDirMessage, os_text(ec))));

  auto created = s.db.with([&](state::Connection& c) -> Result<Profile> {
    // An unsupported loader is refused here, before the insert, so no row is written for it.
    auto kind = normalize_instance_loader(loader ? std::optional<std::string_view>(*loader) : std::nullopt);
    if (!kind) return fail(std::move(kind).error());
    auto p = insert_profile(c, profiles, name, mc_version, *kind,
                            loader_version ? std::optional<std::string_view>(*loader_version) : std::nullopt);
    if (!p) return fail(std::move(p).error());
    return std::move(*p);
  });
  if (!created) return created;

  ec = runtime::run_blocking(s.rt, [&] {
    std::error_code e;
    fs::create_directories(fs::path(created->game_dir), e);
    return e;
  });
  if (ec) return fail(CoreError::profile(fmt::format(kCreateInstanceDirMessage, os_text(ec))));

  emit_profiles_changed(s);
  return created;
}

Result<void> delete_profile(ProfileServices& s, const std::string& id) {
  // Holding the id for the length of the delete keeps a launch from starting on files that are
  // being removed; the registry's lock itself is held only to take and give back the id.
  auto reservation = s.runs.reserve_delete(id);
  if (!reservation)
    return fail(
        CoreError::profile(run::change_guard_text(reservation.error(), kStopBeforeDeleteMessage, kInstanceNotFound)));

  // The row is read before it is deleted because its game_dir is needed afterwards to find the
  // folder.
  auto found = s.db.with([&](state::Connection& c) { return get_profile(c, id); });
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(CoreError::not_found(kInstanceNotFound));

  // When this fails, the files have not been touched and the profile is still whole.
  auto deleted = s.db.with([&](state::Connection& c) { return delete_profile_row(c, id); });
  if (!deleted) return fail(std::move(deleted).error());

  const fs::path folder = profile_folder(fs::path((*found)->game_dir));
  const fs::path profiles = s.profiles_root();
  runtime::run_blocking(s.rt, [&] { remove_profile_folder(profiles, folder); });
  // Given back before the event goes out, so a listener that reacts at once no longer finds the id
  // reserved.
  reservation->release();

  emit_profiles_changed(s);
  return {};
}

Result<Profile> duplicate_profile(ProfileServices& s, const std::string& id,
                                  const std::optional<std::string>& new_name) {
  if (auto held = s.runs.run_state(id); held != run::RunState::Absent)
    return fail(CoreError::profile(run::change_guard_text(held, kStopBeforeDuplicateMessage, kInstanceNotFound)));

  auto found = s.db.with([&](state::Connection& c) { return get_profile(c, id); });
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(CoreError::not_found(kInstanceNotFound));
  const Profile source = std::move(**found);

  std::string name;
  if (new_name) name = std::string(util::trim_unicode(*new_name));
  // A missing name and one of white space alone both end here: "Sky" becomes "Sky (copy)".
  if (name.empty()) name = fmt::format(kCopyNameFormat, source.name);

  const fs::path profiles = s.profiles_root();
  auto inserted = s.db.with([&](state::Connection& c) { return insert_duplicate_profile(c, profiles, source, name); });
  if (!inserted) return fail(std::move(inserted).error());
  const Profile dup = std::move(*inserted);
  const fs::path dup_game_dir(dup.game_dir);

  Result<void> copied;
  // Turns anything thrown during the copy into an ordinary failure, so the rollback below runs for
  // it too.
  try {
    copied = runtime::run_blocking(s.rt, [&]() -> Result<void> {
      // The copy fills only a folder inside the profiles folder.
      if (!os::resolves_under(profiles, dup_game_dir))
        return fail(CoreError::instance(fmt::format("Create {}: {}", dup_game_dir.string(), kOutsideProfilesText)));
      return copy_dir_recursive(fs::path(source.game_dir), dup_game_dir);
    });
  } catch (const std::exception& e) {
    copied = fail(CoreError::instance(fmt::format(kCopyTaskFailedMessage, e.what())));
  } catch (...) {
    copied = fail(CoreError::instance(fmt::format(kCopyTaskFailedMessage, "unknown failure")));
  }

  // Rollback: the new row and its folder are both taken away. Their own failures are not reported;
  // the caller gets the copy error.
  if (!copied) {
    (void)s.db.with([&](state::Connection& c) { return delete_profile_row(c, dup.id); });
    runtime::run_blocking(s.rt, [&] { remove_profile_folder(profiles, profile_folder(dup_game_dir)); });
    return fail(CoreError::profile(fmt::format(kDuplicateInstanceMessage, copied.error().display())));
  }

  // Runs only after the files are in place. Its result is dropped, so a failure here still leaves
  // a finished duplicate.
  if (s.copy_extras)
    (void)s.db.with([&](state::Connection& c) { return s.copy_extras(c, source.id, dup.id, dup_game_dir); });
  emit_profiles_changed(s);
  return dup;
}

Result<Profile> rename_profile(ProfileServices& s, const std::string& id, std::string_view name) {
  // The update and the read back share one database call, so the returned profile carries the new
  // name and timestamp.
  auto renamed = s.db.with([&](state::Connection& c) -> Result<Profile> {
    if (auto r = rename_profile_row(c, id, name); !r) return fail(std::move(r).error());
    auto p = get_profile(c, id);
    if (!p) return fail(std::move(p).error());
    if (!*p) return fail(CoreError::not_found(kInstanceNotFound));
    return std::move(**p);
  });
  if (!renamed) return renamed;
  emit_profiles_changed(s);
  return renamed;
}

Result<Profile> update_profile_settings(ProfileServices& s, const std::string& id, const ProfileOverrides& overrides) {
  // Checked before the database is used, so one value out of range means none of the settings are
  // saved.
  if (auto bad = validate_overrides(overrides)) return fail(CoreError::profile(*bad));
  auto saved = s.db.with([&](state::Connection& c) -> Result<Profile> {
    // Replaces the whole set: an override left unset clears the stored one.
    if (auto r = save_profile_overrides(c, id, overrides); !r) return fail(std::move(r).error());
    auto p = get_profile(c, id);
    if (!p) return fail(std::move(p).error());
    if (!*p) return fail(CoreError::not_found(kInstanceNotFound));
    return std::move(**p);
  });
  if (!saved) return saved;
  emit_profiles_changed(s);
  return saved;
}

}  // namespace torv::profile
