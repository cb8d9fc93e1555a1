// Import of local mod JARs: every source checked first, copies staged under temporary names,
// then each destination created as a hard link to its copy, which fails when the name exists.
// So nothing in the mods folder is ever overwritten, and a failure leaves none of this import's
// files behind.

#include "core/mods/import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/os/fd.hpp"
#include "core/os/files.hpp"
#include "core/os/folder_swap.hpp"
#include "core/os/leftovers.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::mods {

namespace {

// The process instance that staged an import copy named ".torv-import-<owner>-<stamp>-<n>.part",
// that form exactly: mods/ holds names chosen outside, and a mod file may begin with a dot too.
std::optional<os::Owner> import_temp_owner(std::string_view name) {
  constexpr std::string_view prefix = ".torv-import-", suffix = ".part";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto owner = os::leading_owner(name, '-');
  if (!owner) return std::nullopt;
  std::string_view numbers = name.substr(owner->end + 1, name.size() - owner->end - 1 - suffix.size());
  const auto dash = numbers.find('-');
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash == std::string_view::npos || !digits(numbers.substr(0, dash)) || !digits(numbers.substr(dash + 1)))
    return std::nullopt;
  return owner->owner;
}

struct Selected {
  std::string source;
  std::string file_name;
  fs::path destination;
};

// Writes out each copy, so that no link names a file whose bytes a crash could still lose; a
// failure names the source of the copy it met.
Result<void> flush_copies(const std::vector<Selected>& files, const std::vector<fs::path>& temps) {
  for (std::size_t i = 0; i < temps.size(); ++i) {
    os::Fd fd{::open(temps[i].c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd.valid() || ::fsync(fd.get()) != 0)
      return fail(CoreError::mods(fmt::format(kFlushCopyFailed, files[i].source, util::os_message(errno))));
  }
  return {};
}

// Every source checked, in order, against the folder as listed and the earlier sources.
Result<std::vector<Selected>> check_sources(ModServices& s, const fs::path& dir,
                                            const std::unordered_set<std::string>& folder,
                                            const std::vector<std::string>& sources) {
  std::vector<Selected> accepted;
  std::unordered_set<std::string> keys;
  for (const auto& source : sources) {
    const fs::path path(source);
    auto regular = detail::on_blocking(s, [&]() -> Result<bool> {
      std::error_code ec;
      auto st = fs::status(path, ec);
      if (ec) return fail(CoreError::mods(ec.message()));
      if (st.type() == fs::file_type::not_found)
        return fail(CoreError::mods(std::make_error_code(std::errc::no_such_file_or_directory).message()));
      return st.type() == fs::file_type::regular;
    });
    if (!regular) return fail(CoreError::mods(fmt::format(kReadSource, source, regular.error().display())));
    if (!*regular) return fail(CoreError::mods(fmt::format(kSourceNotAFile, source)));
    std::string file_name = path.filename().string();
    if (file_name.empty() || !util::is_valid_utf8(file_name))
      return fail(CoreError::mods(fmt::format(kUnsupportedFileName, source)));
    auto name = validate_local_mod_file(file_name);
    if (!name) return fail(std::move(name).error());
    if (!name->enabled) return fail(CoreError::mods(fmt::format(kChooseEnabledJar, file_name)));
    std::string key = util::ascii_lower(file_name);
    if (folder.contains(key)) return fail(CoreError::mods(fmt::format(kAlreadyInstalled, file_name)));
    if (!keys.insert(key).second) return fail(CoreError::mods(fmt::format(kSelectedTwice, file_name)));
    accepted.push_back({source, file_name, dir / file_name});
  }
  return accepted;
}

// Copies each source to its temporary name, then links each destination; on a failure the
// temporaries (and any destination linked so far) are removed.
Result<void> copy_and_link(ModServices& s, const std::vector<Selected>& files, const std::vector<fs::path>& temps) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto copied = detail::on_blocking(s, [&]() -> Result<void> {
      auto done = os::copy_file_data(files[i].source, temps[i], s.import_write);
      if (!done) return fail(CoreError::mods(util::os_message(done.error())));
      return {};
    });
    if (!copied) {
      // The copy that failed may have written part of its file (a full disk stops it midway).
      discard_files(s, std::vector<fs::path>(temps.begin(), temps.begin() + static_cast<std::ptrdiff_t>(i) + 1));
      return fail(CoreError::mods(fmt::format(kCopyFailed, files[i].source, copied.error().display())));
    }
  }
  if (auto flushed = detail::on_blocking(s, [&] { return flush_copies(files, temps); }); !flushed) {
    discard_files(s, temps);
    return fail(std::move(flushed).error());
  }
  if (s.before_import_links) s.before_import_links();
  std::vector<fs::path> linked;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto made = detail::on_blocking(s, [&]() -> Result<void> {
      if (::link(temps[i].c_str(), files[i].destination.c_str()) != 0)
        return fail(CoreError::mods(util::os_message(errno)));
      return {};
    });
    if (!made) {
      discard_files(s, temps);
      discard_files(s, linked);
      std::string shown = files[i].destination.filename().string();
      return fail(CoreError::mods(fmt::format(kAddFailed, shown.empty() ? "mod JAR" : shown, made.error().display())));
    }
    linked.push_back(files[i].destination);
  }
  discard_files(s, temps);
  // The links themselves are entries of the folder.
  if (!files.empty()) (void)os::flush_folder(files.front().destination.parent_path(), false);
  return {};
}

}  // namespace

std::size_t sweep_import_leftovers(const std::vector<fs::path>& game_dirs) {
  std::size_t removed = 0;
  for (const auto& game_dir : game_dirs)
    removed += os::remove_files_of_dead_owners(game_dir / "mods", import_temp_owner);
  return removed;
}

Result<std::vector<LocalModFile>> import_local_profile_mods(ModServices& s, const std::string& profile_id,
                                                            const std::vector<std::string>& source_paths) {
  TORV_TRY(const os::KeyLock held, s.profile_mods.lock(profile_id));
  if (auto guard = ensure_profile_stopped(s, profile_id); !guard) return fail(std::move(guard).error());
  auto target = load_mod_target_profile(s, profile_id);
  if (!target) return fail(std::move(target).error());
  const profile::Profile& profile = target->first;
  if (source_paths.empty()) return fail(CoreError::mods(kChooseAtLeastOne));

  const fs::path dir = detail::mods_dir(profile);
  if (auto made = detail::create_mods_dir(s, dir); !made) return fail(std::move(made).error());
  (void)detail::on_blocking(s, [&]() -> Result<void> {
    os::remove_files_of_dead_owners(dir, import_temp_owner);
    return {};
  });
  auto names = detail::folder_names(s, dir, false);
  if (!names) return fail(std::move(names).error());
  std::unordered_set<std::string> folder;
  for (const auto& name : *names)
    if (util::is_valid_utf8(name)) folder.insert(util::ascii_lower(name));

  auto accepted = check_sources(s, dir, folder, source_paths);
  if (!accepted) return fail(std::move(accepted).error());

  auto since_epoch = s.clock->now().time_since_epoch();
  auto stamp = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::vector<fs::path> temps;
  for (std::size_t i = 0; i < accepted->size(); ++i)
    temps.push_back(dir / fmt::format(kImportTempName, os::own_owner_tag(), stamp, i));
  if (auto done = copy_and_link(s, *accepted, temps); !done) return fail(std::move(done).error());

  std::vector<LocalModFile> out;
  for (const auto& file : *accepted) {
    auto mod = read_local_mod(s, profile.id, file.destination);
    if (!mod) return fail(std::move(mod).error());
    out.push_back(std::move(*mod));
  }
  emit_profile_mods_changed(s, profile_id);
  return out;
}

}  // namespace torv::mods
