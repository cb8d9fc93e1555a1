#pragma once
// Party records shared by the party features. Field order is the JSON order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/read.hpp"

namespace torv::parties {

enum class InviteStatus { Pending, Accepted, Declined, Revoked, Expired };
TORV_JSON_ENUM(InviteStatus, {InviteStatus::Pending, "PENDING"}, {InviteStatus::Accepted, "ACCEPTED"},
               {InviteStatus::Declined, "DECLINED"}, {InviteStatus::Revoked, "REVOKED"},
               {InviteStatus::Expired, "EXPIRED"})

}  // namespace torv::parties
