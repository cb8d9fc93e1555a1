/*
 * Puts the maker's owner text into temporary names, reads it back, and sweeps a folder on the
 * strength of it. A stem may hold dots but an owner text holds none, so reading splits at the last
 * dot. The sweep gets each owner from the caller's reader and leaves the verdict to owner_gone.
 */
#include "core/os/leftovers.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/os/confine.hpp"

namespace torv::os {

namespace fs = std::filesystem;

std::string owned_file_name(std::string_view stem, std::string_view suffix) {
  const std::string owner = own_owner_tag();
  // The cap keeps the unsigned subtraction from wrapping and leaves the stem at least 32 bytes; a
  // 40-byte owner with ".zip" takes 45.
  const std::size_t room = kNameMax - std::min(kNameMax - 32, owner.size() + 1 + suffix.size());
  return fmt::format("{}.{}{}", fit_name_part(stem, room), owner, suffix);
}

std::optional<OwnedName> read_owned_file_name(std::string_view name, std::string_view prefix, std::string_view suffix,
                                              bool older_forms) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dot = rest.rfind('.');
  if (dot != std::string_view::npos && dot > 0)
    if (auto owner = parse_owner(rest.substr(dot + 1))) return OwnedName{rest.substr(0, dot), *owner};
  if (!older_forms) return std::nullopt;
  if (dot == std::string_view::npos) return OwnedName{rest, Owner{}};
  // The added '/' is the stop, and the end check makes the owner fill the whole tail: "123/" ends
  // at 3, and 3 + 1 is its size.
  const std::string older = std::string(rest.substr(dot + 1)) + '/';
  if (auto at = older_leading_owner(older, '/'); at && at->end + 1 == older.size())
    return OwnedName{rest.substr(0, dot), std::move(at->owner)};
  return std::nullopt;
}

std::size_t remove_files_of_dead_owners(const fs::path& folder, const TempOwner& owner_of) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto owner = owner_of(it->path().filename().string());
    if (!owner || !owner_gone(*owner)) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a plain file needs the second test.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace torv::os
