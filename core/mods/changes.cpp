// Enabling, disabling and removing the mods of a profile, managed and local.

#include "core/mods/changes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/mods/install.hpp"
#include "core/util/os_error.hpp"

namespace fs = std::filesystem;

namespace torv::mods {

namespace {

template <class T>
std::unexpected<CoreError> failed(T&& text) {
  return fail(CoreError::mods(std::string(std::forward<T>(text))));
}

// Tells two failures apart: a database error passes through unchanged, while a query that worked
// but found no row becomes the caller's `missing` text. Toggling uses this to give one message
// before the change and another when the row can't be loaded back after it.
Result<ProfileModrinthMod> read_row(ModServices& s, std::string_view profile_id, std::string_view project_id,
                                    const char* missing) {
  auto row = s.db.with([&](state::Connection& c) { return get_profile_modrinth_mod(c, profile_id, project_id); });
  if (!row) return fail(std::move(row).error());
  if (!*row) return failed(missing);
  return std::move(**row);
}

bool is_regular_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Removes a file (never a folder, which fails as unlink does); the system's text on failure.
Result<void> unlink_file(ModServices& s, const fs::path& p) {
  return detail::on_blocking(s, [&]() -> Result<void> {
    // errno belongs to the thread, so it is turned into text inside the same callable that made
    // the call.
    if (::unlink(p.c_str()) != 0) return fail(CoreError::mods(util::os_message(errno)));
    return {};
  });
}

// On POSIX systems a rename replaces an existing file at `to` without an error, so a caller that
// must not overwrite has to look first.
Result<void> rename_file(ModServices& s, const fs::path& from, const fs::path& to) {
  return detail::on_blocking(s, [&]() -> Result<void> {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(CoreError::mods(ec.message()));
    return {};
  });
}

}  // namespace

// Renames the file first and writes the row second, so a failed rename leaves the row as it was.
// If the write fails instead, the next toggle finds the file already under the new name, skips the
// rename and only writes the row. The returned mod is read back from the database, not built here.
Result<ProfileModrinthMod> toggle_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& project_id) {
  // The lock comes before the running check and stays held until return, so check, rename and
  // write form one step for other holders of this profile's lock.
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto row = read_row(s, profile_id, project_id, kInstalledModNotFound);
  if (!row) return row;
  const bool enabled = !row->enabled;
  const std::string new_name = mod_file_name_for_state(row->file_name, enabled);
  const fs::path current(row->file_path);
  // An empty path or a bare root such as "/" has no file name to replace, so it is refused before
  // parent_path() is used.
  if (current.empty() || current.relative_path().empty()) return failed(kInvalidModFilePath);
  const fs::path next = current.parent_path() / new_name;

  // A file already under the new name (a toggle whose write failed, or a rename by hand) is
  // taken as it is, so row and file agree again.
  if (detail::exists_followed(current)) {
    auto renamed = rename_file(s, current, next);
    if (!renamed) return fail(CoreError::mods(fmt::format(kRenameModFile, renamed.error().display())));
  } else if (!detail::exists_followed(next)) {
    return failed(kModFileMissing);
  }

  auto written = s.db.with([&](state::Connection& c) {
    return set_profile_modrinth_mod_state(c, profile_id, project_id, enabled, new_name, detail::path_text(next));
  });
  if (!written) return fail(std::move(written).error());
  auto updated = read_row(s, profile_id, project_id, kInstalledModNotLoaded);
  if (!updated) return updated;
  emit_profile_mods_changed(s, profile_id);
  return updated;
}

// The file name itself holds the state of a local mod, so the rename is the whole change and no
// row is written: "Foo.jar" becomes "Foo.jar.disabled", and toggling that gives "Foo.jar" again.
Result<LocalModFile> toggle_local_profile_mod(ModServices& s, const std::string& profile_id,
                                              const std::string& file_name) {
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto profile = load_profile(s, profile_id);
  if (!profile) return fail(std::move(profile).error());
  auto name = validate_local_mod_file(file_name);
  if (!name) return fail(std::move(name).error());
  // A file that belongs to a catalogue row is refused, since renaming it here would leave the name
  // and path in that row stale.
  if (auto managed = ensure_not_managed(s, profile_id, file_name); !managed) return fail(std::move(managed).error());
  const fs::path dir = detail::mods_dir(*profile);
  const fs::path current = dir / file_name;
  const std::string new_name = name->enabled ? name->enabled_name + ".disabled" : name->enabled_name;
  const fs::path next = dir / new_name;
  if (!is_regular_followed(current)) return failed(kLocalModMissing);
  // The enabled and the disabled name can exist side by side; without this check the rename would
  // replace the other file.
  if (detail::exists_followed(next)) return fail(CoreError::mods(fmt::format(kModFileExists, new_name)));
  auto renamed = rename_file(s, current, next);
  if (!renamed) return fail(CoreError::mods(fmt::format(kRenameLocalModFile, renamed.error().display())));
  auto mod = read_local_mod(s, profile->id, next);
  if (!mod) return mod;
  emit_profile_mods_changed(s, profile_id);
  return mod;
}

// A file that is already gone is no error, so a row whose file was deleted by hand can still be
// removed. The file goes first: if the unlink fails, the row stays and the removal can be tried
// again.
Result<void> remove_profile_mod(ModServices& s, const std::string& profile_id, const std::string& project_id) {
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return guard;
  auto row = read_row(s, profile_id, project_id, kInstalledModNotFound);
  if (!row) return fail(std::move(row).error());
  const fs::path file(row->file_path);
  if (detail::exists_followed(file)) {
    auto removed = unlink_file(s, file);
    if (!removed) return fail(CoreError::mods(fmt::format(kRemoveModFile, removed.error().display())));
  }
  auto deleted =
      s.db.with([&](state::Connection& c) { return delete_profile_modrinth_mod(c, profile_id, project_id); });
  if (!deleted) return fail(std::move(deleted).error());
  emit_profile_mods_changed(s, profile_id);
  return {};
}

// A local mod exists only as its file, so a missing one is an error here, unlike for a catalogue
// mod. The name is validated before it is joined to the folder, so nothing but a .jar or
// .jar.disabled name reaches the unlink.
Result<void> remove_local_profile_mod(ModServices& s, const std::string& profile_id, const std::string& file_name) {
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return guard;
  auto profile = load_profile(s, profile_id);
  if (!profile) return fail(std::move(profile).error());
  if (auto name = validate_local_mod_file(file_name); !name) return fail(std::move(name).error());
  if (auto managed = ensure_not_managed(s, profile_id, file_name); !managed) return managed;
  const fs::path file = detail::mods_dir(*profile) / file_name;
  if (!is_regular_followed(file)) return failed(kLocalModMissing);
  auto removed = unlink_file(s, file);
  if (!removed) return fail(CoreError::mods(fmt::format(kRemoveLocalModFile, removed.error().display())));
  emit_profile_mods_changed(s, profile_id);
  return {};
}

}  // namespace torv::mods
