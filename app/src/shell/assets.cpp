/*
 * Serves the embedded front end by request path. The path is reduced to a table key, a binary
 * search finds the entry, and its Brotli stream is decoded in one go. PreparedAssets does the same
 * work ahead of time on another thread for everything but fonts, and decodes the rest on request.
 * A missing entry and a failed decode look alike to the caller.
 */
#include "app/src/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "core/util/text.hpp"

namespace torv::app::shell {

namespace {

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

// Extensions are lower case and keep their dot, since the lookup compares them with a lower-cased
// suffix that starts at the dot.
constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/v1.2/readme" the dot is at 3 and
  // the slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext = util::ascii_lower(path.substr(dot));
  for (const auto& m : kMimeTypes)
    if (m.ext == ext) return m.type;
  return "application/octet-stream";
}

std::string asset_key(std::string_view request_path) {
  // Cutting comes before the index check, so "/?x=1" becomes "/" and still serves the index page.
  if (size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
    request_path = request_path.substr(0, cut);
  if (request_path.empty() || request_path == "/") return "/index.html";
  std::string key(request_path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::optional<Asset> load_asset(std::span<const EmbeddedFile> table, std::string_view request_path) {
  std::string key = asset_key(request_path);
  // The search relies on the table being sorted in strcmp's byte order. It yields the first entry
  // not below the key, which may be a different path, hence the equality check after it.
  auto it = std::lower_bound(table.begin(), table.end(), key, [](const EmbeddedFile& f, const std::string& k) {
    return std::strcmp(f.path, k.c_str()) < 0;
  });
  if (it == table.end() || key != it->path) return std::nullopt;
  Asset asset;
  asset.mime_type = std::string(mime_type_for(key));
  asset.body.resize(it->original_size);
  // Goes in as the room in the buffer and comes back as the bytes written, so a stream that ends
  // early is caught by the size comparison.
  size_t decoded = it->original_size;
  auto* out = reinterpret_cast<uint8_t*>(asset.body.data());
  if (BrotliDecoderDecompress(it->size, it->data, &decoded, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != it->original_size)
    return std::nullopt;
  return asset;
}

// The task copies the span, not the entries, so the table must outlive it. Destroying the last
// future of an async task waits for that task to end.
PreparedAssets::PreparedAssets(std::span<const EmbeddedFile> table)
    : table_(table), prepared_(std::async(std::launch::async, [table] {
        Prepared out;
        for (const auto& file : table) {
          if (mime_type_for(file.path).starts_with("font/")) continue;
          if (auto asset = load_asset(table, file.path))
            out.emplace(file.path, std::make_shared<const Asset>(std::move(*asset)));
        }
        return out;
      })) {}

std::shared_ptr<const Asset> PreparedAssets::find(std::string_view request_path) const {
  // Every request waits here until the preparation is done, fonts included.
  const Prepared& prepared = prepared_.get();
  if (auto it = prepared.find(asset_key(request_path)); it != prepared.end()) return it->second;
  if (auto asset = load_asset(table_, request_path)) return std::make_shared<const Asset>(std::move(*asset));
  return nullptr;
}

}  // namespace torv::app::shell
