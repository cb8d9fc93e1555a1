#pragma once
// The front end embedded in the executable: each file of the built `dist` folder keyed by its
// path from the folder's root with a leading "/", Brotli-compressed at build time and decoded
// when the window asks for it.

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace torv::app::shell {

struct EmbeddedFile {
  const char* path;           // "/index.html", "/assets/…"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

// The table compiled into this executable, sorted by path (written by the embed-dist tool).
std::span<const EmbeddedFile> embedded_files();
// The window icon ("/torv.png", 32 x 32), embedded the same way.
std::span<const EmbeddedFile> embedded_icons();

struct Asset {
  std::string mime_type;
  std::string body;
};

// The content type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

// Maps a request path to a table key: "" and "/" serve "/index.html"; a query or fragment is
// not part of the key.
std::string asset_key(std::string_view request_path);

// The decoded file for `request_path`, or none when the table has no such entry or its stream
// does not decode to the recorded size.
std::optional<Asset> load_asset(std::span<const EmbeddedFile> table, std::string_view request_path);

// The page's own files (every entry but the fonts: the HTML, the script, the stylesheet) decoded
// once, on a thread of their own started with the window, and then kept. The page asks for them
// about a third of a second later, once its web process is up, and gets them at once instead of
// waiting while the window's thread decodes the 600 KB script. Fonts, asked for after the page
// has run, are decoded on request.
class PreparedAssets {
 public:
  explicit PreparedAssets(std::span<const EmbeddedFile> table);

  // What load_asset gives for `request_path`: a prepared file (waiting for the decoding while it
  // still runs), else one decoded now; none when there is no such entry or it does not decode.
  std::shared_ptr<const Asset> find(std::string_view request_path) const;

 private:
  using Prepared = std::map<std::string, std::shared_ptr<const Asset>, std::less<>>;
  std::span<const EmbeddedFile> table_;
  std::shared_future<Prepared> prepared_;
};

}  // namespace torv::app::shell
