#include "app/src/shell/open_url.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/process/process.hpp"

namespace torv::app::shell {

namespace {

// How often the worker looks whether the program has ended.
constexpr std::chrono::seconds kReapPoll{1};

// Starts the program and lets it run; a worker reaps it when it ends, or lets it run on when the
// launcher closes first.
Result<void> start_browser(runtime::Runtime& rt, const std::string& program, const std::string& url) {
  process::Command cmd;
  cmd.program = program;
  cmd.args = {url};
  TORV_TRY(process::Child child, process::Child::spawn(cmd));
  auto owned = std::make_shared<process::Child>(std::move(child));
  rt.spawn_worker("torv-browser", [owned](const runtime::CancellationToken& leaving) {
    while (!owned->try_wait()) {
      if (leaving.wait_for(kReapPoll)) {
        owned->release();
        return;
      }
    }
  });
  return {};
}

Result<void> open_with_desktop(const std::string& url) {
  // The browser starts with the program's environment, less what the program set for itself.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : process::kept_from_children()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* err = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &err);
  g_object_unref(context);
  if (launched) return {};
  std::string text = err ? err->message : "unknown error";
  g_clear_error(&err);
  return fail(CoreError::io(std::move(text)).without_prefix());
}

}  // namespace

Result<void> open_url_with(runtime::Runtime& rt, const std::optional<std::string>& browser, const std::string& url) {
  if (browser && !browser->empty()) return start_browser(rt, *browser, url);
  return open_with_desktop(url);
}

Result<void> open_url(runtime::Runtime& rt, const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  return open_url_with(rt, browser ? std::optional<std::string>(browser) : std::nullopt, url);
}

}  // namespace torv::app::shell
