/*
 * Builds what a party session needs from the application state and hands it to the party core,
 * which keeps the session in `s.party`. The sign-in is checked before anything is started, and
 * stopping acts on that same `s.party`.
 */
#include "app/src/wiring/party_realtime.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "app/src/wiring/services.hpp"

namespace torv::app {

Result<void> start_party_realtime(AppState& s, const std::string& party_id) {
  TORV_TRY(std::string token, require_quillory_token(s));
  // Each attempt asks for the token afresh (a refresh may have replaced it); the first one is
  // the token just checked.
  auto first = std::make_shared<std::optional<std::string>>(std::move(token));
  // The optional sits behind a shared pointer, so copies of this callable draw on one value: the
  // first call takes the checked token and leaves it empty, later calls go to
  // `require_quillory_token`. `s` is captured by reference and must outlive the session.
  parties::realtime::RealtimeTokenSource tokens = [&s, first]() -> Result<std::string> {
    if (*first) return std::exchange(*first, std::nullopt).value();
    return require_quillory_token(s);
  };
  parties::realtime::ConnectionOptions options = s.timings.party_connection;
  // A CA file set in the timings wins; otherwise the connection uses the HTTP client's.
  if (options.extra_ca_file.empty()) options.extra_ca_file = s.http.extra_ca_file();
  parties::start_party_session(s.party, parties::PartySessionSetup{
                                            .ws_url = s.party_ws_url,
                                            .party_id = party_id,
                                            .tokens = std::move(tokens),
                                            .connection = std::move(options),
                                            .pump = s.timings.party_pump,
                                            .events = *s.events,
                                            .db = *s.db,
                                            .logs = s.log_tx,
                                            .rt = s.rt,
                                        });
  return {};
}

void stop_party_realtime(AppState& s) { parties::stop_party_session(s.party); }

}  // namespace torv::app
