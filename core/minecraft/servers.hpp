#pragma once
// A game directory's list of saved multiplayer servers: the file `servers.dat` (uncompressed
// NBT), the address check, the address key that decides when two entries name one server, and
// the add and remove changes. Everything here takes the game directory; the profile lookup is
// the caller's.
//
// Strings in the file are the game's modified UTF-8 (NUL as C0 80, characters beyond U+FFFF as
// two 3-byte surrogates). The game rejects 4-byte UTF-8 sequences and then drops the whole list,
// so every string is converted both ways; in memory every text is standard UTF-8.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::runtime {
class Runtime;
}

namespace torv::minecraft {

inline constexpr const char* kServersDatFileName = "servers.dat";

// Address check failures (plain texts, not core errors).
inline constexpr const char* kServerAddressRequired = "Server address is required.";
inline constexpr const char* kInvalidServerAddress = "Invalid server address.";
inline constexpr const char* kInvalidServerPort = "Invalid server port.";

// read_servers_dat failures (Instance errors carrying the text).
inline constexpr const char* kTruncatedNbt = "servers.dat: truncated NBT";
inline constexpr const char* kExpectedRootCompound = "servers.dat: expected root compound";
inline constexpr const char* kUnknownNbtTag = "servers.dat: unknown NBT tag {}";
inline constexpr const char* kNbtTooDeep = "servers.dat: NBT nested too deeply";

// save_server_list failures (Instance errors; "{}" is the operating-system error).
inline constexpr const char* kCreateGameDirectory = "Create game directory: {}";
inline constexpr const char* kWriteServersDat = "Write servers.dat: {}";
// A change refused because the existing file cannot be read: saving would replace the player's
// list with what the change alone holds. "{}" is the read or parse failure.
inline constexpr const char* kServersDatUnreadable = "Read servers.dat: {} (the file was left unchanged)";

inline constexpr std::uint16_t kDefaultServerPort = 25565;
// Nesting of lists and compounds the reader follows before it gives up on a file.
inline constexpr int kMaxNbtDepth = 512;
// Longest string payload an NBT string can hold (bytes after encoding).
inline constexpr std::size_t kMaxNbtStringBytes = 65535;

struct ServerEntry {
  std::string name;
  std::string ip;
  std::optional<std::string> icon;
  std::optional<bool> accept_textures;
  std::optional<bool> hidden;

  bool operator==(const ServerEntry&) const = default;
};
TORV_JSON_RECORD(ServerEntry, name, ip, icon, accept_textures, hidden)

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;

  bool operator==(const ServerAddress&) const = default;
};

// Checks a typed address: bracketed IPv6 with an optional port, host:port with exactly one
// colon, or a bare host (also an unbracketed IPv6 literal) with the default port.
Result<ServerAddress> parse_server_address(std::string_view address);

// The comparison text of an address: trimmed, with a trailing ":25565" dropped where the host
// before it is empty, bracketed or has no colon. Case-sensitive; nothing else is normalised.
std::string server_address_key(std::string_view address);

// Parses a servers.dat file: the entries of every List "servers" of Compounds in the root, in
// file order; everything else is skipped. No merge, no default names.
Result<std::vector<ServerEntry>> read_servers_dat(std::string_view bytes);
// The file for these entries, exactly as given (no merge, no trimming).
std::string write_servers_dat(const std::vector<ServerEntry>& entries);

// Collapses entries with equal address keys into the first one (keeping its ip and hidden flag,
// taking a better name and a missing icon or textures flag from the later ones).
std::vector<ServerEntry> merge_server_entries(const std::vector<ServerEntry>& entries);

// The merged list of {game_dir}/servers.dat for showing: a missing, unreadable or malformed
// file lists as empty. File work runs on the runtime's blocking pool (inline when `rt` is null).
std::vector<ServerEntry> load_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir);
// Replaces {game_dir}/servers.dat with these entries through a temporary file and a rename, so
// a failed write never leaves a partial list behind.
Result<void> save_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                              const std::vector<ServerEntry>& entries);

// Updates the entry with the address's key in place (name and ip) or appends a new one, saves,
// and returns the list as saved. A blank name becomes the key.
Result<std::vector<ServerEntry>> add_to_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                                                    std::string_view name, std::string_view address);
// Drops every entry with the address's key, saves (also when nothing matched) and returns the
// rest.
Result<std::vector<ServerEntry>> remove_from_server_list(runtime::Runtime* rt, const std::filesystem::path& game_dir,
                                                         std::string_view address);

// Modified UTF-8 as the game writes it, from standard UTF-8 (invalid bytes become U+FFFD),
// cut at a character boundary to at most `max_bytes`.
std::string to_modified_utf8(std::string_view utf8, std::size_t max_bytes = kMaxNbtStringBytes);
// Standard UTF-8 from the game's modified UTF-8; plain 4-byte UTF-8 is accepted as well, and
// anything that decodes in neither form becomes U+FFFD.
std::string from_modified_utf8(std::string_view bytes);

}  // namespace torv::minecraft
