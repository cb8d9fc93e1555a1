#include "core/analytics/context.hpp"

#include <sys/utsname.h>

#include <cctype>

#include "core/state/db.hpp"
#include "core/state/settings.hpp"
#include "core/util/hex.hpp"
#include "core/util/text.hpp"

namespace torv::analytics {

AnalyticsContext build_analytics_context(state::Database& db, std::string_view app_version) {
  AnalyticsContext ctx;
  auto id = db.with([](state::Connection& c) { return state::device_id(c); });
  ctx.install_id = id ? *id : "unknown";
  ctx.app_version = std::string(app_version);
  // The platform is reported as it is, not as the Windows build would name it.
  struct utsname u {};
  if (uname(&u) == 0) {
    ctx.os = util::ascii_lower(u.sysname);
    ctx.arch = u.machine;
  } else {
    ctx.os = "linux";
    ctx.arch = "unknown";
  }
  ctx.session_id = util::uuid_v4();
  return ctx;
}

}  // namespace torv::analytics
