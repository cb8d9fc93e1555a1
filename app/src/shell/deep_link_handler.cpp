/*
 * Brings links from new-URL events, the program's own arguments and a second start to one handler.
 * That handler logs the link, stores it as the pending one in place of any earlier link, announces
 * it and calls the raise callback.
 */
#include "app/src/shell/deep_link_handler.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"

namespace torv::app::shell {

void DeepLinks::handle(const PendingDeepLink& link) {
  spdlog::info("{}", deep_link_log_line(link));
  // Stored before the event goes out, so a listener that reads the pending link on hearing of it
  // finds this one.
  state_.pending_deep_link->set(std::make_shared<const PendingDeepLink>(link));
  if (state_.events) {
    try {
      state_.events->emit_text(kExperienceDeepLinkEvent, deep_link_json(link));
    } catch (const std::exception&) {
      // A failure to announce leaves the stored link in place.
    }
  }
  if (raise_) raise_();
}

void DeepLinks::on_new_url_event(std::string_view payload_json) {
  // Anything but an array of texts is passed over.
  auto urls = json::read_text<std::vector<std::string>>(payload_json);
  if (!urls) return;
  if (auto link = first_deep_link(*urls)) handle(*link);
}

void DeepLinks::announce_new_url(const std::string& url) {
  nlohmann::json payload = nlohmann::json::array({url});
  if (state_.events) state_.events->emit(kNewUrlEvent, payload);
  // Takes the same path as an event from outside, so the URL is parsed and handled alike.
  on_new_url_event(payload.dump());
}

void DeepLinks::handle_start_arguments(const std::vector<std::string>& argv) {
  if (auto url = deep_link_from_arguments(argv))
    if (auto link = parse_deep_link(*url)) handle(*link);
}

void DeepLinks::on_second_instance(const ForwardedStart& start) {
  if (auto url = deep_link_from_arguments(start.args)) announce_new_url(*url);
  // Looks at each argument as written, so it also finds a link among several arguments, where the
  // line above gives none.
  if (auto link = first_deep_link(start.args)) handle(*link);
}

}  // namespace torv::app::shell
