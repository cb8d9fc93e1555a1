#pragma once
// The roads by which deep links reach the running launcher and what happens to an accepted one.
// Everything here runs on the window's main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/app_state.hpp"
#include "app/src/deep_link.hpp"
#include "app/src/shell/single_instance.hpp"

namespace torv::app::shell {

inline constexpr const char* kExperienceDeepLinkEvent = "experience-deep-link";
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinks {
 public:
  // `raise` asks the window "main" to leave the minimized state and take the focus.
  DeepLinks(AppState& state, std::function<void()> raise) : state_(state), raise_(std::move(raise)) {}

  // Logs the link, stores it as the pending link, then announces it and raises the window.
  // The slot is written before the event goes out, so a page that reacts to the event by
  // asking for the pending link always finds it.
  void handle(const PendingDeepLink& link);

  // The "deep-link://new-url" notification: a JSON array of URLs; the first that parses wins.
  // A payload that does not read is ignored.
  void on_new_url_event(std::string_view payload_json);

  // Announces the URL the desktop layer accepted from an argument list (as the notification).
  void announce_new_url(const std::string& url);

  // The links the program was started with: the desktop layer's reading of its own arguments.
  void handle_start_arguments(const std::vector<std::string>& argv);

  // A later start of the program: the desktop layer examines its arguments first, then every
  // argument, the program path included, is tried raw. The working directory is not used.
  void on_second_instance(const ForwardedStart& start);

 private:
  AppState& state_;
  std::function<void()> raise_;
};

}  // namespace torv::app::shell
