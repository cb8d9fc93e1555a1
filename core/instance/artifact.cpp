/*
 * Puts one version of a mod's JAR into a mods folder and into a test server's folders, clearing
 * out that mod's other numbered JARs on the way. install_mod_artifact handles the first place and
 * sync_server_artifact_copy the second; both go through remove_stale_artifacts and pass the
 * current file name as the one to keep. The prefix they take decides what counts as the same mod,
 * and artifact_name_prefix derives such a prefix from a file name. None of these functions takes
 * the instance's artifact lock, so holding it is up to the caller.
 */
#include "core/instance/artifact.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/download/manager.hpp"
#include "core/os/confine.hpp"
#include "core/util/os_error.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::instance {

namespace fs = std::filesystem;

namespace {

using util::all_digits;

// Looks at the entry itself without following links, so a dangling symlink counts as existing. An
// entry that can't be examined counts as missing.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

std::string_view artifact_base_name(std::string_view file_name) {
  auto cut = file_name.find_last_of("/\\");
  return cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
}

std::optional<std::int32_t> parse_artifact_version(std::string_view file_name) {
  std::string_view base = artifact_base_name(file_name);
  if (!base.ends_with(".jar")) return std::nullopt;
  std::string_view stem = base.substr(0, base.size() - 4);
  // The last "-v" is used, so "my-v-v12.jar" gives 12 and not a failed parse of "v-v12".
  auto at = stem.rfind("-v");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = stem.substr(at + 2);
  if (!all_digits(digits)) return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "-v0" and numbers past the 32-bit range, such as 2147483648, give no version. Leading zeros
  // are accepted: "-v007" is 7.
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

// Unlike parse_artifact_version it does not ask for digits: "my-vault.jar" gives "my-v".
std::optional<std::string> artifact_name_prefix(std::string_view file_name) {
  std::string_view base = artifact_base_name(file_name);
  if (base.ends_with(".jar")) base.remove_suffix(4);
  auto at = base.rfind("-v");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(base.substr(0, at + 2));
}

Result<std::string> validate_artifact_file_name(std::string_view file_name) {
  std::string_view base = artifact_base_name(file_name);
  if (!os::is_plain_file_name(base))
    return fail(CoreError::instance(fmt::format(kInvalidArtifactFileName, file_name)).without_prefix());
  return std::string(base);
}

bool is_stale_artifact_name(std::string_view name, std::string_view prefix) {
  // The length test must come before the subtraction below, which is unsigned and would wrap if
  // prefix and ".jar" overlapped in the name. For "mymod-v7.jar" with prefix "mymod-v" it leaves
  // 12 - 7 - 4 = 1 character to test.
  if (!name.starts_with(prefix) || !name.ends_with(".jar") || name.size() < prefix.size() + 4) return false;
  return all_digits(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

Result<void> remove_stale_artifacts(const fs::path& folder, const std::optional<std::string>& prefix,
                                    const std::optional<std::string>& keep) {
  if (!prefix) return {};
  if (!entry_exists(folder)) return {};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return fail(CoreError::instance(fmt::format(kFailedToRead, path_text(folder), ec.message())).without_prefix());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return fail(CoreError::instance(fmt::format(kFailedToRead, path_text(folder), ec.message())).without_prefix());
    const std::string name = it->path().filename().string();
    // The current JAR matches the stale pattern too, so without this test it would be deleted with
    // the others.
    if (keep && name == *keep) continue;
    if (!is_stale_artifact_name(util::utf8_lossy(name), *prefix)) continue;
    // Removed as a file: a folder of that name is refused rather than emptied.
    if (::unlink(it->path().c_str()) != 0)
      return fail(
          CoreError::instance(fmt::format(kFailedToRemoveStaleJar, path_text(it->path()), util::os_message(errno)))
              .without_prefix());
  }
  // A failed increment leaves the iterator at the end, which ends the loop; without this second
  // check a half-read folder would pass as finished.
  if (ec)
    return fail(CoreError::instance(fmt::format(kFailedToRead, path_text(folder), ec.message())).without_prefix());
  return {};
}

Result<fs::path> install_mod_artifact(const net::HttpClient& http, const std::string& url, std::string_view file_name,
                                      const fs::path& mods_dir, const std::optional<std::string>& prefix, bool force,
                                      const ArtifactExpectation& expect) {
  std::error_code ec;
  fs::create_directories(mods_dir, ec);
  if (ec) return fail(CoreError::instance(fmt::format(kFailedToCreateModsDir, ec.message())).without_prefix());
  auto base = validate_artifact_file_name(file_name);
  if (!base) return fail(std::move(base).error());
  // Only the base name is joined, so folders inside file_name have no influence on where the JAR
  // lands.
  const fs::path target = mods_dir / *base;
  // The name alone decides here, and expect is not consulted. Older JARs are still removed, which
  // finishes a cleanup that failed earlier.
  if (!force && entry_exists(target)) {
    if (auto r = remove_stale_artifacts(mods_dir, prefix, *base); !r) return fail(std::move(r).error());
    return target;
  }
  // Earlier builds downloaded through a temporary name of their own; what a cut-off one left goes.
  fs::remove(mods_dir / fmt::format(kTempDownloadName, *base), ec);
  // The new JAR takes the old one's place only once it has passed its checks, so a failed
  // download leaves the installed JAR as it was.
  auto downloaded = download::download_with_retry(http, url, target, expect.size, expect.checksum, {},
                                                  download::ExistingFile::Replace);
  if (!downloaded)
    return fail(CoreError::instance(fmt::format(kFailedToDownloadJar, downloaded.error().display())).without_prefix());
  // Runs after the download has succeeded, so until then the mod's previous version stays in the
  // folder under its own name.
  if (auto r = remove_stale_artifacts(mods_dir, prefix, *base); !r) return fail(std::move(r).error());
  return target;
}

Result<void> sync_server_artifact_copy(const fs::path& instance_dir, const fs::path& jar,
                                       const std::optional<std::string>& prefix) {
  const fs::path server = instance_dir / "server";
  if (!entry_exists(server)) return {};
  const fs::path name = jar.filename();
  if (!os::names_an_entry(name)) return {};
  for (const char* folder : {"plugins", "mods"}) {
    const fs::path dir = server / folder;
    if (!entry_exists(dir)) continue;
    // The JAR's own name is kept, so an existing copy stays until the copy below overwrites it.
    if (auto r = remove_stale_artifacts(dir, prefix, name.string()); !r) return r;
    const fs::path copy = dir / name;
    // The JAR may already be in this folder, and copy_file reports an error when source and target
    // are the same file. The comparison is on path text only; links are not resolved.
    if (copy.lexically_normal() == jar.lexically_normal()) continue;
    std::error_code ec;
    fs::copy_file(jar, copy, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return fail(CoreError::instance(fmt::format(kFailedToSync, path_text(copy), ec.message())).without_prefix());
  }
  return {};
}

}  // namespace torv::instance
