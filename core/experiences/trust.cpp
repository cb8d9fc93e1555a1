#include "core/experiences/trust.hpp"

#include <fmt/format.h>

#include "core/experiences/web.hpp"
#include "core/net/hosts.hpp"
#include "core/net/url.hpp"
#include "core/state/db.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::experiences {

BuiltinHosts BuiltinHosts::from(const net::Hosts& hosts) {
  return BuiltinHosts{util::ascii_lower(net::url_host(hosts.platform_web_url)),
                      util::ascii_lower(net::url_host(hosts.official_experience_url))};
}

bool is_builtin_trusted_host(const BuiltinHosts& builtin, std::string_view host) {
  const std::string lower = util::ascii_lower(host);
  for (const std::string* b : {&builtin.platform, &builtin.official}) {
    if (b->empty()) continue;
    if (lower == *b || lower.ends_with("." + *b)) return true;
  }
  return false;
}

Result<bool> is_trusted_web_origin(state::Connection& c, const BuiltinHosts& builtin, std::string_view host) {
  const std::string lower = util::ascii_lower(host);
  if (is_builtin_trusted_host(builtin, lower)) return true;
  return c.query_one<bool>("SELECT EXISTS(SELECT 1 FROM trusted_web_origin WHERE host = ?1)", lower);
}

Result<void> add_trusted_web_origin(state::Connection& c, std::string_view host) {
  std::string_view trimmed = util::trim_unicode(host);
  if (trimmed.empty()) return fail(CoreError::experience(std::string(kTrustHostEmpty)));
  TORV_TRY_VOID(c.execute("INSERT OR IGNORE INTO trusted_web_origin (host) VALUES (?1)", util::ascii_lower(trimmed)));
  return {};
}

Result<void> remove_trusted_web_origin(state::Connection& c, std::string_view host) {
  TORV_TRY_VOID(
      c.execute("DELETE FROM trusted_web_origin WHERE host = ?1", util::ascii_lower(util::trim_unicode(host))));
  return {};
}

Result<std::vector<std::string>> list_trusted_web_origin_hosts(state::Connection& c) {
  return c.query_all<std::string>("SELECT host FROM trusted_web_origin ORDER BY host ASC");
}

Result<TrustedOriginStatus> check_web_experience_origin(state::Database& db, const BuiltinHosts& builtin,
                                                        std::string_view manifest_url) {
  TORV_TRY(auto host, manifest_url_host(manifest_url));
  TrustedOriginStatus status{host, true, true};
  // The built-in hosts never wait for the database.
  if (is_builtin_trusted_host(builtin, host)) return status;
  status.default_trusted = false;
  TORV_TRY(status.trusted, db.with([&](state::Connection& c) { return is_trusted_web_origin(c, builtin, host); }));
  return status;
}

Result<void> admit_web_experience_origin(state::Database& db, const BuiltinHosts& builtin,
                                         std::string_view manifest_url, bool approve_once) {
  auto host = manifest_url_host(manifest_url);
  if (!host) return fail(std::move(host).error());
  auto trusted = db.with([&](state::Connection& c) { return is_trusted_web_origin(c, builtin, *host); });
  if (!trusted) return fail(std::move(trusted).error());
  if (!*trusted && !approve_once)
    return fail(CoreError::experience(fmt::format(kUntrustedOrigin, *host)).without_prefix());
  return {};
}

}  // namespace torv::experiences
