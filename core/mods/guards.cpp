// The checks every mod operation starts with, the reading of local mod files, and the two lists.

#include "core/mods/guards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/json/write.hpp"
#include "core/os/confine.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::mods {

namespace detail {

// Invalid UTF-8 is replaced, so for a name that contains it the text no longer leads back to the
// file.
std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

// A dangling link counts as missing, and so does a path whose status can't be read, for example
// behind a folder without search permission.
bool exists_followed(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

fs::path mods_dir(const profile::Profile& p) { return fs::path(p.game_dir) / "mods"; }

// A folder that already exists is a success. The inner callable returns just the system's text,
// and the prefix is added once outside.
Result<void> create_mods_dir(ModServices& s, const fs::path& dir) {
  auto made = on_blocking(s, [&]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::mods(ec.message()));
    return {};
  });
  if (!made) return fail(CoreError::mods(fmt::format(kCreateModsDir, made.error().display())));
  return {};
}

}  // namespace detail

// The payload holds just the profile id, so a listener has to read the lists again to learn what
// changed.
void emit_profile_mods_changed(ModServices& s, std::string_view profile_id) {
  json::Json payload = json::Json::object();
  payload["profile_id"] = std::string(profile_id);
  s.events.emit(kProfileModsChangedEvent, payload);
}

Result<profile::Profile> load_profile(ModServices& s, std::string_view profile_id) {
  auto found = s.db.with([&](state::Connection& c) { return profile::get_profile(c, profile_id); });
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(CoreError::mods(profile::kInstanceNotFound));
  return std::move(**found);
}

Result<void> ensure_profile_stopped(ModServices& s, std::string_view profile_id) {
  for (const auto& id : s.runs.running_ids())
    if (id == profile_id) return fail(CoreError::mods(kStopBeforeChangingMods));
  return {};
}

// Gives the loader in the same lowercase form that modrinth_loader yields, so it can go straight
// into a catalogue request. A profile with any other loader kind is refused here, before a caller
// does further work.
Result<std::pair<profile::Profile, std::string>> load_mod_target_profile(ModServices& s, std::string_view profile_id) {
  auto p = load_profile(s, profile_id);
  if (!p) return fail(std::move(p).error());
  std::string loader;
  switch (p->loader) {
    case profile::LoaderKind::Fabric:
      loader = "fabric";
      break;
    case profile::LoaderKind::Forge:
      loader = "forge";
      break;
    case profile::LoaderKind::NeoForge:
      loader = "neoforge";
      break;
    default:
      return fail(CoreError::mods(kLoaderRequired));
  }
  return std::pair{std::move(*p), std::move(loader)};
}

Result<std::string> validate_modrinth_file_name(std::string_view name) {
  // A drive prefix as in "C:mod.jar" contains no separator, so it is tested apart from the
  // plain-name check.
  bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive || !os::is_plain_file_name(name)) return fail(CoreError::download(kInvalidModrinthFileName));
  return std::string(name);
}

// Matches the suffix without regard to ASCII case but cuts the original text, so its case
// survives: "Foo.JAR.disabled" has 16 characters, loses the last 9 and gives "Foo.JAR", not
// enabled. Names with nothing before the suffix pass too: ".jar.disabled" gives ".jar".
Result<LocalModName> validate_local_mod_file(std::string_view name) {
  if (!validate_modrinth_file_name(name)) return fail(CoreError::mods(kInvalidLocalModFileName));
  std::string lower = util::ascii_lower(name);
  if (lower.size() > 12 && lower.ends_with(".jar.disabled"))
    return LocalModName{std::string(name.substr(0, name.size() - 9)), false};
  if (lower.size() >= 4 && lower.ends_with(".jar")) return LocalModName{std::string(name), true};
  return fail(CoreError::mods(kLocalModsMustBeJars));
}

Result<LocalModFile> read_local_mod(ModServices& s, std::string_view profile_id, const fs::path& path) {
  std::string file_name = path.filename().string();
  if (file_name.empty() || !util::is_valid_utf8(file_name)) return fail(CoreError::mods(kLocalModNameNotUtf8));
  auto name = validate_local_mod_file(file_name);
  if (!name) return fail(std::move(name).error());
  // Three outcomes come back: an error with the system's text, an empty optional for something
  // that exists but isn't a regular file, and the size. The empty case gets its own message below,
  // without the metadata prefix.
  auto size = detail::on_blocking(s, [&]() -> Result<std::optional<std::uint64_t>> {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec) return fail(CoreError::mods(ec.message()));
    if (st.type() == fs::file_type::not_found)
      return fail(CoreError::mods(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    if (st.type() != fs::file_type::regular) return std::optional<std::uint64_t>{};
    auto bytes = fs::file_size(path, ec);
    if (ec) return fail(CoreError::mods(ec.message()));
    return std::optional<std::uint64_t>(bytes);
  });
  if (!size) return fail(CoreError::mods(fmt::format(kReadLocalModMetadata, size.error().display())));
  if (!*size) return fail(CoreError::mods(kLocalModNotAFile));
  const std::string& enabled_name = name->enabled_name;
  // "Foo.jar" is shown as "Foo"; a file named just ".jar" keeps its name, since cutting 4
  // characters would leave nothing.
  std::string display = enabled_name.size() == 4 ? enabled_name : enabled_name.substr(0, enabled_name.size() - 4);
  // The id is built from the enabled name, so it stays "local:Foo.jar" when the file is toggled to
  // "Foo.jar.disabled".
  return LocalModFile{"local:" + enabled_name,
                      std::string(profile_id),
                      display,
                      file_name,
                      detail::path_text(path),
                      **size,
                      name->enabled,
                      "local"};
}

// ASCII case is ignored, so a row for "Foo.jar" also claims "foo.jar". If the rows can't be read
// the call fails, and the file is not taken for a local one.
Result<void> ensure_not_managed(ModServices& s, std::string_view profile_id, std::string_view file_name) {
  auto rows = s.db.with([&](state::Connection& c) { return list_profile_modrinth_mods(c, profile_id); });
  if (!rows) return fail(std::move(rows).error());
  std::string wanted = util::ascii_lower(file_name);
  for (const auto& row : *rows)
    if (util::ascii_lower(row.file_name) == wanted) return fail(CoreError::mods(kManagedByModrinth));
  return {};
}

// Best effort: an error on one path neither stops the rest nor reaches the caller, so a file may
// remain. A path that is already gone is no error for fs::remove.
void discard_files(ModServices& s, const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    (void)detail::on_blocking(s, [&]() -> Result<void> {
      std::error_code ec;
      fs::remove(p, ec);
      return {};
    });
  }
}

Result<std::vector<ProfileModrinthMod>> list_profile_mods(ModServices& s, std::string_view profile_id) {
  auto rows = s.db.with([&](state::Connection& c) { return list_profile_modrinth_mods(c, profile_id); });
  if (!rows) return fail(std::move(rows).error());
  return std::move(*rows);
}

namespace detail {

Result<std::vector<std::string>> folder_names(ModServices& s, const fs::path& dir, bool missing_is_empty) {
  return detail::on_blocking(s, [&]() -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      // With the flag set, a mods folder that was never created reads as having no entries; other
      // errors, such as denied access, are still reported.
      if (missing_is_empty && ec == std::errc::no_such_file_or_directory) return names;
      return fail(CoreError::mods(fmt::format(kReadModsDir, ec.message())));
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(CoreError::mods(fmt::format(kReadModsDirEntry, ec.message())));
      names.push_back(it->path().filename().string());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete. This check keeps such a partial listing from being returned as the
    // whole folder.
    if (ec) return fail(CoreError::mods(fmt::format(kReadModsDirEntry, ec.message())));
    return names;
  });
}

}  // namespace detail

// Leaves out the files of catalogue mods by the same case-insensitive match as ensure_not_managed,
// but gathers the row names in a set first, so the rows are read once and not for every file.
Result<std::vector<LocalModFile>> list_local_profile_mods(ModServices& s, std::string_view profile_id) {
  auto profile = load_profile(s, profile_id);
  if (!profile) return fail(std::move(profile).error());
  auto rows = s.db.with([&](state::Connection& c) { return list_profile_modrinth_mods(c, profile_id); });
  if (!rows) return fail(std::move(rows).error());
  std::unordered_set<std::string> managed;
  for (const auto& row : *rows) managed.insert(util::ascii_lower(row.file_name));

  const fs::path dir = detail::mods_dir(*profile);
  auto names = detail::folder_names(s, dir, true);
  if (!names) return fail(std::move(names).error());
  std::vector<LocalModFile> out;
  for (const auto& name : *names) {
    if (!util::is_valid_utf8(name) || managed.contains(util::ascii_lower(name))) continue;
    if (!validate_local_mod_file(name)) continue;
    auto mod = read_local_mod(s, profile->id, dir / name);
    // Entries that can't be read are skipped, so a folder named "x.jar" or a file that vanished
    // after the listing doesn't fail the whole list.
    if (mod) out.push_back(std::move(*mod));
  }
  // Orders by display name without regard to ASCII case. The file name settles ties: "Foo.jar"
  // comes before "Foo.jar.disabled", though both are shown as "Foo".
  std::stable_sort(out.begin(), out.end(), [](const LocalModFile& a, const LocalModFile& b) {
    auto ka = util::ascii_lower(a.name);
    auto kb = util::ascii_lower(b.name);
    if (ka != kb) return ka < kb;
    return a.file_name < b.file_name;
  });
  return out;
}

}  // namespace torv::mods
