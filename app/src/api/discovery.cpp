#include "app/src/api/discovery.hpp"

#include <fstream>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/os/files.hpp"
#include "core/util/utf8.hpp"

namespace torv::app::api {

namespace fs = std::filesystem;

std::string api_discovery_text(const ApiDiscovery& d) {
  json::Json j = json::Json::object();
  j["version"] = d.version;
  j["base_url"] = d.base_url;
  j["port"] = d.port;
  j["token"] = d.token;
  j["pid"] = d.pid;
  j["data_dir"] = d.data_dir;
  // nlohmann's pretty form is exactly the file's: "{", members indented by two blanks as
  // `"name": value`, "}" alone on the last line, no final line break, non-ASCII unescaped.
  return j.dump(2, ' ', false, json::Json::error_handler_t::replace);
}

Result<void> write_api_discovery_file(const fs::path& data_dir, const ApiDiscovery& discovery) {
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec) return fail(CoreError::io_from(ec));
    fs::permissions(data_dir, fs::perms::owner_all, ec);
  }
  if (!util::is_valid_utf8(discovery.data_dir)) return fail(CoreError::io(std::string(kPathNotUtf8)));
  std::string text = api_discovery_text(discovery);

  // The token stands in the file: it is written 0600 beside the target and renamed over it.
  auto written = os::write_file_atomically(data_dir / std::string(kApiDiscoveryFileName), text,
                                           {.mode = 0600, .exact_mode = true, .sync_folder = false});
  if (!written) return fail(CoreError::io_errno(written.error()));
  return {};
}

void remove_api_discovery_file(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / std::string(kApiDiscoveryFileName), ec);
}

std::string read_discovery_base_url(const fs::path& data_dir) {
  std::ifstream in(data_dir / std::string(kApiDiscoveryFileName), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = json::parse(text);
  const json::Value* base_url = j && j->is_object() ? j->find("base_url") : nullptr;
  if (base_url && base_url->is_string()) return base_url->as_string();
  return "(unreadable)";
}

}  // namespace torv::app::api
