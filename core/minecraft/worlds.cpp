/*
 * Turns the saves folder of a game directory into a sorted list of worlds. For an entry with a
 * level.dat, list_worlds asks read_level_dat for the stored name, which inflates the file into
 * memory and scans the bytes for one tag instead of parsing the NBT tree. A world whose name can't
 * be read is still listed, under its folder name. Failures surface as empty optionals or a shorter
 * list, with no error text.
 */
#include "core/minecraft/worlds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/os/fd.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {

// Inflates a whole gzip stream; none on any failure (bad header, damaged data, checksum or
// length mismatch at the end, a stream that ends early, or output beyond `max_bytes`).
std::optional<std::string> inflate_gzip_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const os::Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) return std::nullopt;
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper and check its trailing CRC
  // and length; raw or zlib-wrapped data is refused.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  unsigned char in[64 * 1024];
  unsigned char buf[64 * 1024];
  bool ended = false, failed = false;
  while (!ended && !failed) {
    ssize_t n = ::read(fd.get(), in, sizeof in);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;  // input ended before the stream did
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean that zlib still holds more output, so the loop goes on even
    // with no input left. Without the second condition, a file with nothing further to read would
    // count as ended early.
    while (zs.avail_in > 0 || zs.avail_out == 0) {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      int rc = inflate(&zs, Z_NO_FLUSH);
      std::size_t produced = sizeof buf - zs.avail_out;
      // Checked before appending, so `out` never grows past max_bytes; exactly max_bytes is still
      // accepted.
      if (out.size() + produced > max_bytes) {
        failed = true;
        break;
      }
      out.append(reinterpret_cast<const char*>(buf), produced);
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Happens when the pass before filled the buffer exactly and left nothing to drain, so it
      // isn't a sign of damage.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // needs more input
      if (rc != Z_OK) {
        failed = true;
        break;
      }
    }
  }
  inflateEnd(&zs);
  if (!ended || failed) return std::nullopt;
  return out;
}

std::optional<std::int64_t> modified_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> read_level_dat(const std::filesystem::path& world_dir, std::size_t max_bytes) {
  auto data = inflate_gzip_file(world_dir / kLevelDatFileName, max_bytes);
  if (!data) return std::nullopt;
  // The String tag header: type 8, name length 9, "LevelName".
  static constexpr std::string_view kPattern("\x08\x00\x09LevelName", 12);
  std::string_view d(*data);
  auto at = d.find(kPattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + kPattern.size();
  if (d.size() - pos < 2) return std::nullopt;
  // The length is two bytes, high byte first: 0x01 0x2C gives 256 + 44 = 300. The casts to
  // unsigned char keep a byte of 0x80 or more from being sign-extended into a huge length.
  std::size_t len =
      (static_cast<std::size_t>(static_cast<unsigned char>(d[pos])) << 8) | static_cast<unsigned char>(d[pos + 1]);
  pos += 2;
  if (d.size() - pos < len) return std::nullopt;
  std::string_view name = d.substr(pos, len);
  if (!util::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::vector<ProfileWorld> list_worlds(const std::filesystem::path& game_dir) {
  std::vector<ProfileWorld> worlds;
  auto saves = game_dir / kSavesFolderName;
  if (!exists_following_links(saves)) return worlds;
  std::error_code ec;
  std::filesystem::directory_iterator it(saves, ec);
  if (ec) return worlds;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!exists_following_links(path / kLevelDatFileName)) continue;
    std::string folder = path.filename().string();
    if (!util::is_valid_utf8(folder)) continue;
    ProfileWorld w;
    // Has to run before `folder` is moved from on the next line, since it is the fallback name.
    w.display_name = read_level_dat(path).value_or(folder);
    w.folder_name = std::move(folder);
    w.last_played_at = modified_seconds(path / kLevelDatFileName);
    worlds.push_back(std::move(w));
  }
  // An increment error leaves the iterator at end; the loop above then stops with what it has.
  std::stable_sort(worlds.begin(), worlds.end(), [](const ProfileWorld& a, const ProfileWorld& b) {
    // Times 200, none and 300 come out as 300, 200, none. Two worlds without a time compare as
    // equal.
    if (a.last_played_at && b.last_played_at) return *a.last_played_at > *b.last_played_at;
    return a.last_played_at.has_value() && !b.last_played_at.has_value();
  });
  return worlds;
}

}  // namespace torv::minecraft
