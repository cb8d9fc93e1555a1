/*
 * Keeps a table of users for each FakePlatform, both by access token and in the order first added.
 * All tables sit in one registry behind one mutex, and lookups return copies, so callers hold
 * nothing a later change could invalidate. The key is the platform's address, so a platform built
 * where an earlier one stood finds the old users unless forget_platform_users ran in between.
 */
#include "tests/fakes/platform/users.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace torv::fakes {

namespace {

struct Known {
  std::map<std::string, PlatformUser> by_token;
  std::vector<PlatformUser> in_order;
};

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

// Per platform, so fakes in one process never see each other's users.
std::map<const FakePlatform*, Known>& registry() {
  static std::map<const FakePlatform*, Known> r;
  return r;
}

}  // namespace

void add_platform_user(const FakePlatform& platform, const std::string& access_token, PlatformUser user) {
  std::lock_guard lock(mutex());
  Known& known = registry()[&platform];
  bool seen = false;
  // A second token for a known id is still stored below, but the list keeps the user as first
  // added, handle included.
  for (const auto& u : known.in_order) seen = seen || u.id == user.id;
  if (!seen) known.in_order.push_back(user);
  known.by_token[access_token] = std::move(user);
}

std::optional<PlatformUser> platform_caller(const FakePlatform& platform, const std::string& authorization_header) {
  if (!authorization_header.starts_with("Bearer ")) return std::nullopt;
  std::lock_guard lock(mutex());
  auto known = registry().find(&platform);
  if (known == registry().end()) return std::nullopt;
  auto it = known->second.by_token.find(authorization_header.substr(7));
  if (it == known->second.by_token.end()) return std::nullopt;
  return it->second;
}

std::vector<PlatformUser> platform_users(const FakePlatform& platform) {
  std::lock_guard lock(mutex());
  auto known = registry().find(&platform);
  return known == registry().end() ? std::vector<PlatformUser>{} : known->second.in_order;
}

void forget_platform_users(const FakePlatform& platform) {
  std::lock_guard lock(mutex());
  registry().erase(&platform);
}

}  // namespace torv::fakes
