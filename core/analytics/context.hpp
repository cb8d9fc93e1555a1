#pragma once
// Facts about this installation and this run of the program, sent with every analytics upload.

#include <string>
#include <string_view>

namespace torv::state {
class Database;
}

namespace torv::analytics {

struct AnalyticsContext {
  std::string install_id;  // the device identity; "unknown" when it cannot be read or created
  std::string app_version;
  std::string os;          // the kernel's name in lower case ("linux")
  std::string arch;        // the machine name ("x86_64")
  std::string session_id;  // a fresh version-4 UUID per program start
};

// Built once per start, after the migrations ran. Touches the database only through
// state::device_id.
AnalyticsContext build_analytics_context(state::Database& db, std::string_view app_version);

}  // namespace torv::analytics
