#include "core/sync/zip.hpp"

#include <string>

#include "core/util/text.hpp"

namespace torv::sync {

namespace fs = std::filesystem;

namespace {

constexpr archive::FolderPackTexts kWorldPackTexts{"Create world zip: {}", "Non-UTF8 path in world folder",
                                                   "Read world entry: {}", "Finish world zip: {}",
                                                   "Stat world zip: {}"};

constexpr archive::FolderUnzipTexts kWorldUnzipTexts{"Clear world folder: {}", "Create world folder: {}",
                                                     "Open world zip: {}", "Read world zip: {}"};

}  // namespace

Result<archive::PackedZip> zip_world_folder(const fs::path& world_dir, const fs::path& zip_path) {
  archive::FolderPackRules rules;
  rules.stored = [](const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && name.find('/', dot) == std::string::npos &&
           util::ascii_lower(name.substr(dot)) == ".mca";
  };
  return archive::zip_folder(world_dir, zip_path, rules, kWorldPackTexts);
}

Result<void> unzip_to_folder(const fs::path& zip_path, const fs::path& target, std::uint64_t max_bytes) {
  return archive::unzip_to_folder(zip_path, target, kWorldUnzipTexts, max_bytes);
}

}  // namespace torv::sync
