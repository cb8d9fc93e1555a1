#include "app/src/shell/open_url.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <thread>

#include "core/process/process.hpp"

namespace torv::app::shell {

namespace {

// Starts the program and lets it run; a thread of its own reaps it when it ends.
std::expected<void, std::string> start_browser(const std::string& program, const std::string& url) {
  process::Command cmd;
  cmd.program = program;
  cmd.args = {url};
  auto child = process::Child::spawn(cmd);
  if (!child) return std::unexpected(child.error().display());
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

std::expected<void, std::string> open_with_desktop(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "unknown error";
  g_clear_error(&err);
  return std::unexpected(text);
}

}  // namespace

std::expected<void, std::string> open_url_with(const std::optional<std::string>& browser, const std::string& url) {
  if (browser && !browser->empty()) return start_browser(*browser, url);
  return open_with_desktop(url);
}

std::expected<void, std::string> open_url(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  return open_url_with(browser ? std::optional<std::string>(browser) : std::nullopt, url);
}

}  // namespace torv::app::shell
