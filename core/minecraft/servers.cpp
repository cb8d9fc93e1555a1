/*
 * Reads, edits and writes the server list of a game directory, kept as a binary NBT file. Bytes
 * pass through NbtReader into ServerEntry values, with text decoded from modified UTF-8, and
 * merge_server_entries then joins entries for the same address; the put_ helpers build the bytes
 * for the way back. Adding and removing hold the list's lock across load, edit and save, while
 * load_server_list and save_server_list take none themselves. Addresses are compared by
 * server_address_key, not by their raw text.
 */
#include "core/minecraft/servers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/os/files.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/keyed_mutex.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv::minecraft {

namespace {

// ---- modified UTF-8 -----------------------------------------------------------------------

// One UTF-16 unit as the three bytes modified UTF-8 uses for it.
void put_surrogate(std::string& out, char32_t unit) {
  // The unit 0xD83D, for example, becomes ED A0 BD: its top four bits, then two groups of six.
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
bool is_cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// A surrogate unit encoded as 3 bytes at s[i] (ED A0..BF 80..BF); its value, or 0 when none.
char32_t surrogate_at(std::string_view s, std::size_t i) {
  // ED followed by 80..9F starts an ordinary character, so the second byte is what marks a
  // surrogate. Zero can stand for none because a real result is at least 0xD800; ED A0 BD gives
  // 0xD83D.
  if (i + 2 >= s.size() || byte_at(s, i) != 0xED) return 0;
  std::uint8_t b1 = byte_at(s, i + 1), b2 = byte_at(s, i + 2);
  if (b1 < 0xA0 || b1 > 0xBF || !is_cont(b2)) return 0;
  return 0xD000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// ---- NBT reading --------------------------------------------------------------------------

constexpr std::uint8_t kTagEnd = 0, kTagByte = 1, kTagString = 8, kTagList = 9, kTagCompound = 10;
constexpr std::uint8_t kMaxKnownTag = 12;

CoreError nbt_error(std::string text) { return CoreError::instance(std::move(text)); }

// A cursor over bytes it does not own: the buffer must outlive the reader and the views that str()
// returns. Reads go through need() before touching data, so truncated input ends in an error and
// pos_ stays within the buffer.
class NbtReader {
 public:
  explicit NbtReader(std::string_view data) : d_(data) {}

  Result<void> need(std::uint64_t n) const {
    // Compared by subtraction because pos_ + n could wrap for a huge n, while pos_ does not exceed
    // the size.
    if (n > d_.size() - pos_) return fail(nbt_error(kTruncatedNbt));
    return {};
  }
  Result<std::uint8_t> u8() {
    TORV_TRY_VOID(need(1));
    return byte_at(d_, pos_++);
  }
  Result<std::uint16_t> u16() {
    TORV_TRY_VOID(need(2));
    // NBT numbers are big-endian: the bytes 01 2C read as 300.
    std::uint16_t v = static_cast<std::uint16_t>((byte_at(d_, pos_) << 8) | byte_at(d_, pos_ + 1));
    pos_ += 2;
    return v;
  }
  Result<std::int32_t> i32() {
    TORV_TRY_VOID(need(4));
    // Collected unsigned so that shifting into the top bit is well defined; the cast then restores
    // the sign, and FF FF FF FF reads as -1.
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | byte_at(d_, pos_ + k);
    pos_ += 4;
    return static_cast<std::int32_t>(v);
  }
  Result<void> skip(std::uint64_t n) {
    TORV_TRY_VOID(need(n));
    pos_ += static_cast<std::size_t>(n);
    return {};
  }
  // An NBT string's raw bytes.
  Result<std::string_view> str() {
    TORV_TRY(std::uint16_t len, u16());
    TORV_TRY_VOID(need(len));
    std::string_view s = d_.substr(pos_, len);
    pos_ += len;
    return s;
  }

  // Consumes one payload of `type` found at nesting level `depth`.
  Result<void> skip_payload(std::uint8_t type, int depth) {
    switch (type) {
      case kTagEnd:
        return {};
      case 1:
        return skip(1);
      case 2:
        return skip(2);
      case 3:
        return skip(4);
      case 4:
        return skip(8);
      case 5:
        return skip(4);
      case 6:
        return skip(8);
      case 7: {
        TORV_TRY(std::int32_t n, i32());
        // A negative length is treated as empty; converted to unsigned it would ask for an
        // enormous skip.
        return n > 0 ? skip(static_cast<std::uint64_t>(n)) : Result<void>{};
      }
      case kTagString: {
        TORV_TRY(std::uint16_t len, u16());
        return skip(len);
      }
      case kTagList: {
        TORV_TRY_VOID(check_depth(depth));
        TORV_TRY(std::uint8_t element, u8());
        TORV_TRY(std::int32_t n, i32());
        return skip_elements(element, n, depth + 1);
      }
      case kTagCompound: {
        TORV_TRY_VOID(check_depth(depth));
        for (;;) {
          TORV_TRY(std::uint8_t t, u8());
          // The end tag is a lone byte without a name, so it must be tested before str() reads
          // one.
          if (t == kTagEnd) return {};
          TORV_TRY_VOID(str());
          TORV_TRY_VOID(skip_payload(t, depth + 1));
        }
      }
      case 11: {
        TORV_TRY(std::int32_t n, i32());
        // The product is formed in 64 bits: 2147483647 elements need 8589934588 bytes, a number
        // that need() can then compare with what is left.
        return n > 0 ? skip(4ull * static_cast<std::uint64_t>(n)) : Result<void>{};
      }
      case 12: {
        TORV_TRY(std::int32_t n, i32());
        return n > 0 ? skip(8ull * static_cast<std::uint64_t>(n)) : Result<void>{};
      }
      default:
        return fail(nbt_error(fmt::format(kUnknownNbtTag, type)));
    }
  }

  // Consumes `n` list elements of `type` (none when n <= 0, whatever the type). Elements of a
  // fixed size are skipped at once, so a huge count of empty elements costs nothing.
  Result<void> skip_elements(std::uint8_t type, std::int32_t n, int depth) {
    if (n <= 0) return {};
    // Indexed by tag type 0 to 6, so ten elements of type 6 become one skip of 80 bytes. Higher
    // types vary in length and are walked one at a time.
    static constexpr std::uint64_t kFixedSize[] = {0, 1, 2, 4, 8, 4, 8};
    if (type < std::size(kFixedSize)) return skip(kFixedSize[type] * static_cast<std::uint64_t>(n));
    // Each element here takes at least one byte or fails, so a count larger than the input ends in
    // an error instead of a long loop.
    for (std::int32_t k = 0; k < n; ++k) TORV_TRY_VOID(skip_payload(type, depth));
    return {};
  }

  Result<void> check_depth(int depth) const {
    if (depth > kMaxNbtDepth) return fail(nbt_error(kNbtTooDeep));
    return {};
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// Reads the fields of one list element up to its end tag. The list has already stated the element
// type, so no tag or name comes first. A repeated field overwrites the earlier value, and fields
// that ServerEntry does not hold are skipped, so a later save does not write them.
Result<ServerEntry> read_entry(NbtReader& r, int depth) {
  TORV_TRY_VOID(r.check_depth(depth));
  ServerEntry e;
  for (;;) {
    TORV_TRY(std::uint8_t t, r.u8());
    if (t == kTagEnd) return e;
    TORV_TRY(std::string_view name, r.str());
    // Type and name must both match. A field with a known name but another type goes to
    // skip_payload, which consumes the right number of bytes and keeps the reader in step.
    if (t == kTagString && (name == "name" || name == "ip" || name == "icon")) {
      TORV_TRY(std::string_view raw, r.str());
      std::string value = from_modified_utf8(raw);
      if (name == "name")
        e.name = std::move(value);
      else if (name == "ip")
        e.ip = std::move(value);
      else
        e.icon = std::move(value);
    } else if (t == kTagByte && (name == "acceptTextures" || name == "hidden")) {
      TORV_TRY(std::uint8_t v, r.u8());
      (name == "hidden" ? e.hidden : e.accept_textures) = v != 0;
    } else {
      TORV_TRY_VOID(r.skip_payload(t, depth + 1));
    }
  }
}

// ---- NBT writing --------------------------------------------------------------------------

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}
void put_i32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void put_name(std::string& out, std::uint8_t type, std::string_view name) {
  out += static_cast<char>(type);
  // The cast relies on short names; the callers in these helpers and in write_servers_dat pass
  // literals.
  put_u16(out, static_cast<std::uint16_t>(name.size()));
  out.append(name);
}
void put_string_tag(std::string& out, std::string_view name, std::string_view value) {
  put_name(out, kTagString, name);
  // Encoded first because the length field counts the stored bytes: U+1F600 takes four bytes in
  // UTF-8 but six here. The default limit of to_modified_utf8 has to fit in 16 bits, or the length
  // below would be cut.
  std::string encoded = to_modified_utf8(value);
  put_u16(out, static_cast<std::uint16_t>(encoded.size()));
  out += encoded;
}
void put_byte_tag(std::string& out, std::string_view name, bool value) {
  put_name(out, kTagByte, name);
  out += static_cast<char>(value ? 1 : 0);
}

// ---- files --------------------------------------------------------------------------------

// The whole file; none when it does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  auto data = os::read_whole_file(path);
  if (data) return std::optional<std::string>(std::move(*data));
  // ENOTDIR means that a parent in the path is not a folder, so no list can be there either. Other
  // errors are passed on, which lets callers tell an absent file from an unreadable one.
  if (data.error() == ENOENT || data.error() == ENOTDIR) return std::optional<std::string>();
  return fail(CoreError::io_errno(data.error()));
}

// The list a change builds on. Unlike load_server_list, a file that exists but cannot be read
// or parsed is an error: building on an empty list would overwrite the player's servers.
Result<std::vector<ServerEntry>> load_server_list_for_change(runtime::Runtime* rt,
                                                             const std::filesystem::path& game_dir) {
  auto path = game_dir / kServersDatFileName;
  auto bytes = runtime::run_blocking(rt, [&] { return read_file_if_present(path); });
  if (!bytes) return fail(CoreError::instance(fmt::format(kServersDatUnreadable, bytes.error().message())));
  // No file is a valid starting point: the first server added creates it.
  if (!*bytes) return std::vector<ServerEntry>{};
  auto parsed = read_servers_dat(**bytes);
  if (!parsed) return fail(CoreError::instance(fmt::format(kServersDatUnreadable, parsed.error().message())));
  // Changes work on the merged list, so saving one also writes duplicates back as single entries.
  return merge_server_entries(*parsed);
}

Result<void> write_file_replacing(const std::filesystem::path& dir, const std::string& bytes) {
  auto target = dir / kServersDatFileName;
  // A save that was killed between creating its temporary file and the rename leaves the file
  // for good; the next save clears those of processes that are gone.
  auto written = os::replace_file(target, bytes, {.mode = 0666});
  if (!written) return fail(CoreError::instance(fmt::format(kWriteServersDat, util::os_error_text(written.error()))));
  return {};
}

// Changes to one server list are made one at a time, so two overlapping changes cannot both
// load the old list and lose one of the two edits. Lists of different game directories do not
// wait for each other.
std::mutex& server_list_change_lock(const std::filesystem::path& game_dir) {
  // Static, so callers throughout the process share one set of locks; other processes are not
  // covered.
  static runtime::KeyedMutexes locks;
  std::error_code ec;
  // Different spellings of one directory must lead to the same mutex, so the path is made absolute
  // and its symlinks are resolved. The file need not exist yet. If resolving fails, the path is
  // only tidied as text.
  auto file = std::filesystem::weakly_canonical(std::filesystem::absolute(game_dir / kServersDatFileName, ec), ec);
  if (ec) file = (game_dir / kServersDatFileName).lexically_normal();
  return locks.for_key(file.string());
}

bool is_blank(std::string_view s) { return util::trim_unicode(s).empty(); }
constexpr std::string_view kDefaultServerName = "Minecraft Server";

}  // namespace

// ---- modified UTF-8 -----------------------------------------------------------------------

std::string to_modified_utf8(std::string_view utf8, std::size_t max_bytes) {
  // The loop below trusts the lead byte for the length and reads the following bytes unchecked, so
  // invalid text is repaired first. `lossy` lives outside the branch because `utf8` then points
  // into it.
  std::string lossy;
  if (!util::is_valid_utf8(utf8)) {
    lossy = util::utf8_lossy(utf8);
    utf8 = lossy;
  }
  std::string out;
  out.reserve(std::min(utf8.size() + 8, max_bytes));
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::uint8_t c = byte_at(utf8, i);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The size after encoding: NUL grows from one byte to two, and a four-byte character becomes
    // two surrogates of three bytes. With max_bytes 7, "ab" followed by U+1F600 stops after "ab",
    // since 2 + 6 is 8.
    std::size_t out_len = len == 4 ? 6 : (c == 0 ? 2 : len);
    // Stop before a character that would not fit whole.
    if (out.size() + out_len > max_bytes) break;
    if (c == 0) {
      out += "\xC0\x80";
    } else if (len < 4) {
      out.append(utf8.substr(i, len));
    } else {
      char32_t cp = (static_cast<char32_t>(c & 0x07) << 18) |
                    (static_cast<char32_t>(byte_at(utf8, i + 1) & 0x3F) << 12) |
                    (static_cast<char32_t>(byte_at(utf8, i + 2) & 0x3F) << 6) | (byte_at(utf8, i + 3) & 0x3F);
      // Splits the code point into a surrogate pair. For U+1F600 the remainder is 0xF600; its
      // upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      put_surrogate(out, 0xD800 + (cp >> 10));
      put_surrogate(out, 0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  return out;
}

std::string from_modified_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Runs of ordinary bytes go through the standard lossy decoder; only the forms special to
  // modified UTF-8 are handled here. Both begin with a byte that can never continue a standard
  // sequence, so cutting the runs there changes nothing for the decoder.
  std::size_t run = 0;
  // Decodes the pending bytes from `run` up to `end`. After handling a special form the loop moves
  // `run` past it, or those bytes would be decoded a second time.
  auto flush = [&](std::size_t end) {
    if (end > run) out += util::utf8_lossy(bytes.substr(run, end - run));
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t c = byte_at(bytes, i);
    if (c == 0xC0 && i + 1 < bytes.size() && byte_at(bytes, i + 1) == 0x80) {
      flush(i);
      out += '\0';
      i += 2;
      run = i;
    } else if (char32_t hi = surrogate_at(bytes, i); hi != 0) {
      flush(i);
      // surrogate_at checks the bounds itself, so a high half at the end of the text gives 0 here
      // and is handled as unpaired.
      char32_t lo = surrogate_at(bytes, i + 3);
      if (hi < 0xDC00 && lo >= 0xDC00) {
        // Reverses the split done in to_modified_utf8: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
        // 0x200, which is U+1F600.
        util::append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
        i += 6;
      } else {
        out += "\xEF\xBF\xBD";  // an unpaired surrogate has no UTF-8 form
        // Only this unit is consumed. The next one is examined afresh, so a stray high half in
        // front of a complete pair does not damage the pair.
        i += 3;
      }
      run = i;
    } else {
      ++i;
    }
  }
  flush(bytes.size());
  return out;
}

// ---- addresses ----------------------------------------------------------------------------

namespace {
Result<std::uint16_t> parse_port(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return fail(CoreError::input(std::string(kInvalidServerPort)));
  std::uint32_t value = 0;
  for (char ch : p) {
    if (ch < '0' || ch > '9') return fail(CoreError::input(std::string(kInvalidServerPort)));
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // Checked after each digit, so `value` stays at or below 655359 and cannot overflow however
    // long the text is.
    if (value > 65535) return fail(CoreError::input(std::string(kInvalidServerPort)));
  }
  return static_cast<std::uint16_t>(value);
}
}  // namespace

Result<ServerAddress> parse_server_address(std::string_view address) {
  std::string_view t = util::trim_unicode(address);
  if (t.empty()) return fail(CoreError::input(std::string(kServerAddressRequired)));
  // Brackets keep an IPv6 host's own colons apart from the port's: "[::1]:25570" gives the host
  // "::1" without brackets and port 25570.
  if (t.front() == '[') {
    auto close = t.find(']', 1);
    if (close == std::string_view::npos) return fail(CoreError::input(std::string(kInvalidServerAddress)));
    ServerAddress out{std::string(t.substr(1, close - 1)), kDefaultServerPort};
    if (close + 1 < t.size() && t[close + 1] == ':') {
      auto port = parse_port(t.substr(close + 2));
      if (!port) return fail(std::move(port).error());
      out.port = *port;
    }
    return out;
  }
  // Exactly one colon separates host and port. Two or more without brackets are taken as a bare
  // IPv6 address, so "fe80::1" stays whole and gets the default port.
  auto colons = std::count(t.begin(), t.end(), ':');
  if (colons == 1) {
    auto at = t.find(':');
    if (at == 0) return fail(CoreError::input(std::string(kInvalidServerAddress)));
    auto port = parse_port(t.substr(at + 1));
    if (!port) return fail(std::move(port).error());
    return ServerAddress{std::string(t.substr(0, at)), *port};
  }
  return ServerAddress{std::string(t), kDefaultServerPort};
}

// Makes "host" and "host:25565" the same key by cutting the default port; any other port remains
// part of the key. The result also serves as the stored address in add_to_server_list.
std::string server_address_key(std::string_view address) {
  std::string_view t = util::trim_unicode(address);
  constexpr std::string_view kDefaultPortSuffix = ":25565";
  if (t.size() >= kDefaultPortSuffix.size() && t.ends_with(kDefaultPortSuffix)) {
    std::string_view host = t.substr(0, t.size() - kDefaultPortSuffix.size());
    if (host.empty()) return {};
    // The suffix is cut only where it is clearly a port. "[::1]:25565" becomes "[::1]", but in
    // "fe80::1:25565" the last group may belong to the address, so that text is returned
    // unchanged.
    if (host.front() == '[' && host.back() == ']' && host.size() >= 2) return std::string(host);
    if (host.find(':') == std::string_view::npos) return std::string(host);
  }
  return std::string(t);
}

// ---- the file -----------------------------------------------------------------------------

Result<std::vector<ServerEntry>> read_servers_dat(std::string_view bytes) {
  NbtReader r(bytes);
  TORV_TRY(std::uint8_t root, r.u8());
  if (root != kTagCompound) return fail(nbt_error(kExpectedRootCompound));
  // The root compound has a name as well; it is read only to get past it.
  TORV_TRY_VOID(r.str());
  std::vector<ServerEntry> entries;
  for (;;) {
    TORV_TRY(std::uint8_t t, r.u8());
    if (t == kTagEnd) return entries;
    TORV_TRY(std::string_view name, r.str());
    if (t == kTagList && name == "servers") {
      TORV_TRY(std::uint8_t element, r.u8());
      TORV_TRY(std::int32_t count, r.i32());
      if (element != kTagCompound) {
        // Such a list holds no server entries but must still be consumed to reach the next tag.
        // Its elements are at level 2, the same level skip_payload would give them when called
        // with 1 for a tag directly in the root.
        TORV_TRY_VOID(r.skip_elements(element, count, 2));
        continue;
      }
      // A zero or negative count reads nothing. No memory is reserved from the count, since it
      // comes from the file and may be far larger than the data behind it.
      for (std::int32_t k = 0; k < count; ++k) {
        TORV_TRY(ServerEntry e, read_entry(r, 2));
        entries.push_back(std::move(e));
      }
    } else {
      TORV_TRY_VOID(r.skip_payload(t, 1));
    }
  }
}

std::string write_servers_dat(const std::vector<ServerEntry>& entries) {
  std::string out;
  out += static_cast<char>(kTagCompound);
  put_u16(out, 0);
  put_name(out, kTagList, "servers");
  // The element type is written even for an empty list, followed by a count of 0.
  out += static_cast<char>(kTagCompound);
  put_i32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    put_string_tag(out, "name", e.name);
    put_string_tag(out, "ip", e.ip);
    // Unset optional fields are left out, so "not set" and "false" remain different after the file
    // is read again.
    if (e.icon) put_string_tag(out, "icon", *e.icon);
    if (e.accept_textures) put_byte_tag(out, "acceptTextures", *e.accept_textures);
    if (e.hidden) put_byte_tag(out, "hidden", *e.hidden);
    // Closes one entry; the end tag after the loop closes the root. The list needs none of its own
    // because its count gives its length.
    out += static_cast<char>(kTagEnd);
  }
  out += static_cast<char>(kTagEnd);
  return out;
}

std::vector<ServerEntry> merge_server_entries(const std::vector<ServerEntry>& entries) {
  auto weak_name = [](const std::string& n) { return is_blank(n) || n == kDefaultServerName; };
  std::vector<ServerEntry> kept;
  // Key of every kept entry -> its place in `kept`; each key is computed once.
  std::unordered_map<std::string, std::size_t> place;
  place.reserve(entries.size());
  for (const auto& e : entries) {
    // Stores the position the entry is about to take, so a fresh key must be followed by the
    // push_back. Positions are kept rather than pointers because `kept` may reallocate as it
    // grows.
    auto [at, fresh] = place.try_emplace(server_address_key(e.ip), kept.size());
    if (fresh) {
      kept.push_back(e);
      continue;
    }
    ServerEntry& same = kept[at->second];
    // The first entry for an address keeps its position, and later ones only fill gaps. "Minecraft
    // Server" followed by "Home" ends as "Home", and a third name then changes nothing.
    if (weak_name(same.name) && !weak_name(e.name)) same.name = e.name;
    if (!same.icon) same.icon = e.icon;
    if (!same.accept_textures) same.accept_textures = e.accept_textures;
  }
  return kept;
}

// Any failure gives an empty list, so the result does not tell a damaged file from a missing one.
// Code that saves what it loaded should start from load_server_list_for_change instead.
std::vector<ServerEntry> load_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir) {
  auto path = game_dir / kServersDatFileName;
  auto bytes = runtime::run_blocking(rt, [&] { return read_file_if_present(path); });
  if (!bytes || !*bytes) return {};
  auto parsed = read_servers_dat(**bytes);
  if (!parsed) return {};
  return merge_server_entries(*parsed);
}

// Writes `entries` as given, without merging. It takes no lock: add and remove call it while
// holding the list's mutex, and locking that again here would deadlock.
Result<void> save_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                              const std::vector<ServerEntry>& entries) {
  return runtime::run_blocking(rt, [&]() -> Result<void> {
    std::error_code ec;
    std::filesystem::create_directories(game_dir, ec);
    if (ec) return fail(CoreError::instance(fmt::format(kCreateGameDirectory, CoreError::io_from(ec).message())));
    return write_file_replacing(game_dir, write_servers_dat(entries));
  });
}

Result<std::vector<ServerEntry>> add_to_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                                                    std::string_view name, std::string_view address) {
  std::string key = server_address_key(address);
  std::string_view trimmed = util::trim_unicode(name);
  std::string final_name = trimmed.empty() ? key : std::string(trimmed);

  std::lock_guard lock(server_list_change_lock(game_dir));
  TORV_TRY(std::vector<ServerEntry> list, load_server_list_for_change(rt, game_dir));
  bool updated = false;
  for (auto& e : list) {
    // A match keeps its place, icon and flags and gets only the new name and the normalized
    // address. The loaded list is merged, so at most one entry can match and the loop may stop.
    if (server_address_key(e.ip) == key) {
      e.name = final_name;
      e.ip = key;
      updated = true;
      break;
    }
  }
  if (!updated) list.push_back(ServerEntry{final_name, key, std::nullopt, std::nullopt, std::nullopt});
  TORV_TRY_VOID(save_server_list(rt, game_dir, list));
  return list;
}

Result<std::vector<ServerEntry>> remove_from_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                                                         std::string_view address) {
  std::string key = server_address_key(address);
  std::lock_guard lock(server_list_change_lock(game_dir));
  TORV_TRY(std::vector<ServerEntry> list, load_server_list_for_change(rt, game_dir));
  // An address that is not listed is no error; the list is saved and returned all the same.
  std::erase_if(list, [&](const ServerEntry& e) { return server_address_key(e.ip) == key; });
  TORV_TRY_VOID(save_server_list(rt, game_dir, list));
  return list;
}

}  // namespace torv::minecraft
