#pragma once
// The users a FakePlatform knows, by the access tokens they were handed: every developer
// sign-in adds "dev_<name>" with the handle <name>, and tests may add more. Feature fakes tell
// their callers apart with it.

#include <optional>
#include <string>
#include <vector>

namespace torv::fakes {

class FakePlatform;

struct PlatformUser {
  std::string id;
  std::string handle;
};

void add_platform_user(const FakePlatform& platform, const std::string& access_token, PlatformUser user);
// The caller of a request by its Authorization header; none for a missing or unknown token.
std::optional<PlatformUser> platform_caller(const FakePlatform& platform, const std::string& authorization_header);
// Every known user once, in the order first added.
std::vector<PlatformUser> platform_users(const FakePlatform& platform);
// Drops every user of `platform` (the users are kept by its address).
void forget_platform_users(const FakePlatform& platform);

}  // namespace torv::fakes
