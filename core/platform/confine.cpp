#include "core/platform/confine.hpp"

namespace torv::platform {

bool resolves_under(const std::filesystem::path& base, const std::filesystem::path& p) {
  namespace fs = std::filesystem;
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

}  // namespace torv::platform
