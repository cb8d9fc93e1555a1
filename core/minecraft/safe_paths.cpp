/*
 * Checks names taken from documents and joins relative paths below a base folder. The name checks
 * look at text alone; path_under runs is_plain_file_name on each component and then resolves the
 * result against the disk. A refusal comes back as false or nullopt, without a reason.
 */
#include "core/minecraft/safe_paths.hpp"

#include <system_error>

namespace torv::minecraft {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not become negative and fall below 0x20.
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
// Compares whole components: "/cache/lib2" is not within "/cache/lib", although its text begins
// the same.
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

std::optional<std::filesystem::path> path_under(const std::filesystem::path& base, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::filesystem::path out = base;
  std::size_t start = 0;
  // The `<=` lets a trailing slash show up as an empty last component, so "a/" is refused just
  // like "a//b".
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
  // Both sides are resolved, because a base reached through a symlink would not match otherwise.
  // weakly_canonical accepts a tail that does not exist yet.
  auto real_base = std::filesystem::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  auto real = std::filesystem::weakly_canonical(out, ec);
  if (ec) return std::nullopt;
  if (!within(real_base, real)) return std::nullopt;
  return out;
}

}  // namespace torv::minecraft
