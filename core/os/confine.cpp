/*
 * Decides whether text from elsewhere can name a file or directory, and whether a path stays
 * inside a base directory. The name checks look at characters alone, while resolves_under and
 * path_under ask the filesystem, so that symlinks count. path_under combines both kinds: each part
 * has to pass is_plain_file_name, then the joined path is resolved and compared by lies_within.
 * id_for_file_name and fit_name_part do not refuse a text that is unsuitable but put a SHA-256
 * digest in its name.
 */
#include "core/os/confine.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "core/util/hex.hpp"

namespace torv::os {

namespace fs = std::filesystem;

bool is_plain_file_name(std::string_view name, FileNameRules rules) {
  if (name.empty() || name == "." || name == "..") return false;
  if (rules.refuse_control_and_length && name.size() > 255) return false;
  // Read as unsigned, so that a UTF-8 byte above 0x7f does not turn negative and count as a
  // control character below 0x20.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return false;
    if (rules.refuse_control_and_length && (c < 0x20 || c == 0x7f)) return false;
  }
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !(rules.refuse_drive_prefix && drive);
}

// Splits at both separators and accepts exactly one real component: "a/./" leaves just "a" and
// passes, "a/b" leaves two and fails.
bool names_one_entry_windows_style(std::string_view t) {
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (t.empty() || is_separator(t.front())) return false;  // root, share and device prefixes
  if (t.size() >= 2 && t[1] == ':') return false;          // a drive prefix
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = t.find_first_of("/\\", start);
    std::string_view part = t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty parts and a later "." add nothing and are dropped. A leading "." is kept, so "./a"
    // counts two parts and is refused, and ".." is kept wherever it stands.
    if (part == ".." || (first && part == ".") || (!part.empty() && part != ".")) parts.push_back(part);
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts.size() == 1 && parts[0] != "." && parts[0] != "..";
}

// A path that ends in a separator has an empty last component, so it names no entry here.
bool names_an_entry(const fs::path& last_component) {
  return !last_component.empty() && last_component != "." && last_component != "..";
}

// Dots are outside the set, so "." and ".." need no test of their own.
bool is_plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// An id that is not plain, the empty one included, becomes 64 hex digits. That result is itself a
// plain id, so a second pass leaves it unchanged.
std::string id_for_file_name(std::string_view id) {
  if (is_plain_id(id)) return std::string(id);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  ::EVP_Digest(id.data(), id.size(), digest.data(), &size, ::EVP_sha256(), nullptr);
  return util::to_hex(std::span<const std::uint8_t>(digest.data(), size));
}

namespace {

constexpr std::size_t kDigestBytes = 8;
// The "~" and two hex digits for each digest byte: 17 characters.
constexpr std::size_t kFittedTail = 2 * kDigestBytes + 1;

// Whether a text ends as a fitted one does: "~" and 16 lowercase hex digits.
bool ends_like_fitted(std::string_view text) {
  // The length test comes first, since the subtraction would wrap around for a shorter text.
  if (text.size() < kFittedTail || text[text.size() - kFittedTail] != '~') return false;
  return std::all_of(text.end() - 2 * kDigestBytes, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The result fits `room` only when that is at least 17: below that nothing of the text is kept,
// yet the tail is still written whole.
std::string fit_name_part(std::string_view text, std::size_t room) {
  // A text that ends as a fitted one does is fitted too, whatever its length: left as it is, it
  // could be another text's fitted form and share that text's name.
  if (text.size() <= room && !ends_like_fitted(text)) return std::string(text);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  ::EVP_Digest(text.data(), text.size(), digest.data(), &size, ::EVP_sha256(), nullptr);
  // With a room of 40, at most 23 bytes of the text stay in front of the tail. A shorter text that
  // is fitted only for its ending is kept whole.
  std::size_t keep = std::min(text.size(), room > kFittedTail ? room - kFittedTail : 0);
  // Never half a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
  return fmt::format("{}~{}", text.substr(0, keep),
                     util::to_hex(std::span<const std::uint8_t>(digest.data(), kDigestBytes)));
}

// Both letter cases pass, so one hash can arrive in two spellings that compare unequal as text.
bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Dots are allowed, as in "1.20", which is why "." and ".." are refused by name.
bool is_safe_index_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The same rule as is_safe_index_id, with "+" allowed as well.
bool is_safe_version_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Refuses any ".." word, even in "a/../b", which would stay below. Empty and "." words pass, and
// so does "..a", because whole words are compared.
bool words_stay_below(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Compares whole components, so "/data/ab" is not within "/data/a", while the base is within
// itself. Nothing is resolved: "/data/../etc" counts as within "/data", so both paths must be
// resolved beforehand.
bool lies_within(const fs::path& base, const fs::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // trailing separator of base
    if (q == p.end() || *q != *b) return false;
  }
  return true;
}

// The target need not exist: symlinks are resolved in the part that does, and the rest is
// normalised as text. Unlike lies_within, the base itself is refused.
bool resolves_under(const fs::path& base, const fs::path& p) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(base, ec), ec);
  if (ec) return false;
  fs::path target = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) return false;
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    // A trailing separator of the base reads as an empty last element.
    if (r->empty() && std::next(r) == root.end()) break;
    if (t == target.end() || *r != *t) return false;
  }
  // Something must follow the base, and nothing of it may be "." or "..".
  bool below = false;
  for (; t != target.end(); ++t) {
    if (t->empty()) continue;
    if (*t == "." || *t == "..") return false;
    below = true;
  }
  return below;
}

std::optional<fs::path> path_under(const fs::path& base, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  fs::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part fails here, so "a//b" and "a/" are refused.
    if (!is_plain_file_name(part)) return std::nullopt;
    out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A symlink already inside the cache must not carry the file somewhere else.
  std::error_code ec;
  // The base is resolved too: if it is reached through a symlink, the resolved target would
  // otherwise never start with it.
  auto real_base = fs::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  auto real = fs::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  if (!lies_within(real_base, real)) return std::nullopt;
  // The caller gets the path as joined, not its resolved form.
  return out;
}

}  // namespace torv::os
