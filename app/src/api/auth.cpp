#include "app/src/api/auth.hpp"

#include "core/util/hex.hpp"

namespace torv::app::api {

namespace {
constexpr std::string_view kScheme = "Bearer ";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool bearer_token_accepted(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization) return false;
  std::string_view value = *authorization;
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  if (value.size() < kScheme.size() || value.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = value.substr(kScheme.size());
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
  // A length difference is answered at once; equal lengths are compared without an early exit.
  return util::constant_time_equal(rest, token);
}

}  // namespace torv::app::api
