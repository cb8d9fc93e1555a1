#pragma once
// Experience deep links of the `torv` scheme: the parsed record, the parser and the texts the
// handler writes. Pure code, shared by the window and the command that hands the link over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace torv::app {

// One accepted link: either an experience id (with or without an invite code) or a manifest URL.
struct PendingDeepLink {
  std::optional<std::string> experience_id;
  std::optional<std::string> invite_code;
  std::optional<std::string> manifest_url;

  bool operator==(const PendingDeepLink&) const = default;
};
TORV_JSON_RECORD(PendingDeepLink, experience_id, invite_code, manifest_url)

// The accepted form of `text`, or none (never fails, never logs).
std::optional<PendingDeepLink> parse_deep_link(std::string_view text);

// "deep link: experience={} invite={} manifest={}" with each field in its debug form.
std::string deep_link_log_line(const PendingDeepLink& link);

// Compact JSON of the link: all three keys, in order, absent values as null.
std::string deep_link_json(const PendingDeepLink& link);

// The first candidate that parses, or none; later candidates are not looked at.
std::optional<PendingDeepLink> first_deep_link(const std::vector<std::string>& candidates);

// What the desktop deep-link layer does with an argument list: skip the program path; with
// exactly one further argument that reads as a URL of the `torv` scheme, return that URL in
// its normalised form (scheme lower-cased, spaces and controls percent-encoded); else none.
std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& argv);

}  // namespace torv::app
