#pragma once
// The bearer guard in front of every /v1 route.

#include <optional>
#include <string_view>

namespace torv::app::api {

// Whether the first Authorization header value (none when the request has none) carries the
// token: only visible ASCII and tabs, the exact prefix "Bearer ", the rest trimmed of blanks
// and tabs and compared with the token in constant time. Later Authorization headers are never
// looked at by the caller.
bool bearer_token_accepted(std::optional<std::string_view> authorization, std::string_view token);

}  // namespace torv::app::api
