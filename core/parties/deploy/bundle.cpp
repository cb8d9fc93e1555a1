/*
 * Sets the rules and error texts for packing an instance's game folder and for unpacking a bundle,
 * and leaves the zip work itself to the archive functions.
 */
#include "core/parties/deploy/bundle.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "core/util/text.hpp"

namespace torv::parties {

namespace fs = std::filesystem;

Result<archive::PackedZip> zip_instance_for_deployment(const fs::path& minecraft_dir, const fs::path& zip_path) {
  struct stat st {};
  // Any failure of stat, not just a missing folder, ends with this message, before a zip is
  // started.
  if (::stat(minecraft_dir.c_str(), &st) != 0)
    return fail(CoreError::instance(fmt::format(".minecraft dir not found: {}", minecraft_dir.string())));
  // Names are compared exactly, including case, and the set is used only by the rule for top-level
  // entries.
  static const std::set<std::string> kTop = {"logs",     "cache",     "assets",        "natives",
                                             "versions", "libraries", "crash-reports", "server-resource-packs"};
  static const std::set<std::string> kFiles = {"session.lock", "usercache.json", "options.txt.bak",
                                               "usernamecache.json", "launcher_profiles.json"};
  archive::FolderPackRules rules;
  rules.skip_top = [](const std::string& n) { return kTop.contains(n); };
  // Besides the fixed names, endings decide: "latest.log" and "old.log.gz" are both left out.
  rules.skip_file = [](const std::string& n) {
    return kFiles.contains(n) || n.ends_with(".log") || n.ends_with(".log.gz");
  };
  // Jars are zip archives and region files hold compressed chunks, so compressing them again would
  // cost time for little gain. Lowering the name first lets "Mod.JAR" count as a jar.
  rules.stored = [](const std::string& name) {
    std::string l = util::ascii_lower(name);
    return l.ends_with(".jar") || l.ends_with(".mca");
  };
  static constexpr archive::FolderPackTexts kTexts{"Create deployment zip: {}", "Non-UTF8 path in instance",
                                                   "Read instance entry: {}", "Finish deployment zip: {}",
                                                   "Stat deployment zip: {}"};
  return archive::zip_folder(minecraft_dir, zip_path, rules, kTexts);
}

Result<void> unzip_bundle(const fs::path& zip_path, const fs::path& target, std::uint64_t max_bytes) {
  // The words world zips use: members have always seen these for a bundle too.
  static constexpr archive::FolderUnzipTexts kTexts{"Clear world folder: {}", "Create world folder: {}",
                                                    "Open world zip: {}", "Read world zip: {}"};
  return archive::unzip_to_folder(zip_path, target, kTexts, max_bytes);
}

}  // namespace torv::parties
