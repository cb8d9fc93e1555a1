#include "core/minecraft/safe_paths.hpp"

#include <cstdint>
#include <system_error>

namespace torv::minecraft {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_safe_index_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {
// Length of the UTF-8 sequence at `i` when it encodes a White_Space code point, else 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto cp_at = [&](std::size_t n) -> std::uint32_t {
    if (i + n > s.size()) return 0;
    std::uint32_t cp = n == 2 ? (c & 0x1f) : (c & 0x0f);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return cp;
  };
  if (c >= 0xc2 && c <= 0xdf) {
    auto cp = cp_at(2);
    return (cp == 0x85 || cp == 0xa0) ? 2 : 0;
  }
  if (c >= 0xe0 && c <= 0xef) {
    auto cp = cp_at(3);
    bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
                 cp == 0x205f || cp == 0x3000;
    return space ? 3 : 0;
  }
  return 0;
}

// Start of the UTF-8 sequence that ends at `end` (exclusive).
std::size_t sequence_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80 && end - i < 4) --i;
  return i;
}

bool within(const std::filesystem::path& base, const std::filesystem::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // trailing separator of base
    if (q == p.end() || *q != *b) return false;
  }
  return true;
}
}  // namespace

std::string trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = sequence_start(s, end);
    if (start < begin || space_at(s, start) != end - start) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::optional<std::filesystem::path> path_under(const std::filesystem::path& base, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::filesystem::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_plain_file_name(part)) return std::nullopt;
    out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A symlink already inside the cache must not carry the file somewhere else.
  std::error_code ec;
  auto real_base = std::filesystem::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  auto real = std::filesystem::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  if (!within(real_base, real)) return std::nullopt;
  return out;
}

}  // namespace torv::minecraft
