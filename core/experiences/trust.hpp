#pragma once
// Which web hosts may serve experience manifests: the two hosts of the build (and every
// subdomain of them) and the hosts the user chose to trust always (table trusted_web_origin).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"

namespace torv::state {
class Connection;
class Database;
}  // namespace torv::state
namespace torv::net {
struct Hosts;
}

namespace torv::experiences {

inline constexpr std::string_view kTrustHostEmpty = "trust: host is empty";

// The two hosts trusted by the build, lower-case and without port: the platform's web origin
// and the official experience site, both taken from their configured URLs.
struct BuiltinHosts {
  std::string platform;
  std::string official;
  static BuiltinHosts from(const net::Hosts& hosts);
};

// The host itself or any subdomain of it (the dot belongs to the suffix), after ASCII
// lower-casing; no trimming.
bool is_builtin_trusted_host(const BuiltinHosts& builtin, std::string_view host);

// Built-in, or stored exactly (lower-cased, not trimmed).
Result<bool> is_trusted_web_origin(state::Connection& c, const BuiltinHosts& builtin, std::string_view host);
// Stores the host trimmed and lower-cased; an empty result is refused.
Result<void> add_trusted_web_origin(state::Connection& c, std::string_view host);
// Removes the trimmed, lower-cased host; a host that is not stored changes nothing.
Result<void> remove_trusted_web_origin(state::Connection& c, std::string_view host);
// The stored hosts in ascending byte order.
Result<std::vector<std::string>> list_trusted_web_origin_hosts(state::Connection& c);

struct TrustedOriginStatus {
  std::string host;
  bool trusted = false;
  bool default_trusted = false;
};
TORV_JSON_RECORD(TrustedOriginStatus, host, trusted, default_trusted)

// The answer of the origin check for a manifest URL: its host, whether it is trusted and
// whether the build trusts it (a built-in host is answered without the database).
Result<TrustedOriginStatus> check_web_experience_origin(state::Database& db, const BuiltinHosts& builtin,
                                                        std::string_view manifest_url);

// Whether a web manifest may be installed from this URL, decided before anything is fetched:
// a trusted origin, or one the user approves this once (the approval is not stored). The
// failure is the text shown ("untrusted_origin:<host>" for an origin nobody approved).
Result<void> admit_web_experience_origin(state::Database& db, const BuiltinHosts& builtin,
                                         std::string_view manifest_url, bool approve_once);

}  // namespace torv::experiences
