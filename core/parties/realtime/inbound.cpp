/*
 * Decodes the service's text frames into `InboundEvent` values, and gives an event's tag and its
 * log line. A frame is parsed to a JSON value, its tag is looked up in a table of names, and the
 * index found picks the reader that turns the remaining members into a message. The name table,
 * the reader table and the variant share one order, and that index is all that links them.
 */
#include "core/parties/realtime/inbound.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/json/read.hpp"

namespace torv::parties::realtime {

namespace {

// Must keep the variant's order: "chat" is entry 2 and `ChatMessage` is alternative 2. Swapping
// two names still compiles but reads frames as the wrong message. An extra name does not compile;
// a missing one leaves an empty name at the end.
constexpr std::array<std::string_view, std::variant_size_v<InboundEvent>> kTags = {"hello",
                                                                                   "presence_update",
                                                                                   "chat",
                                                                                   "pong",
                                                                                   "error",
                                                                                   "deployment_announce",
                                                                                   "member_parity_update",
                                                                                   "launch_at",
                                                                                   "log_chunk_broadcast",
                                                                                   "log_subscription_ack",
                                                                                   "chat_cleared"};

// Frames nest at most this deep; the frame's own object is the first level.
constexpr std::size_t kMaxFrameDepth = 127;

using VariantReader = Result<InboundEvent> (*)(const json::Value&);

// Reads the members other than the tag (an object, or the array form's remaining elements) as
// the alternative at index I.
template <std::size_t I>
Result<InboundEvent> read_alternative(const json::Value& fields) {
  using T = std::variant_alternative_t<I, InboundEvent>;
  // Only the error's message is passed on, without a position: `fields` is a value the decoders
  // put together, not the frame as it was parsed.
  auto r = json::read<T>(fields);
  if (!r) return fail(CoreError::input(std::move(r.error().message)));
  // Built by index rather than by type, so the result's index is the one the tag gave.
  return InboundEvent{std::in_place_index<I>, std::move(*r)};
}

template <std::size_t... I>
constexpr std::array<VariantReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  // Expands to `&read_alternative<0>, &read_alternative<1>` and so on, so slot i reads alternative
  // i and a new alternative gets its slot without an edit here.
  return {&read_alternative<I>...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<InboundEvent>>{});

// Goes through `json::Error` so that errors found here are worded like the parser's own, which use
// the same `text()`.
std::string at(std::string message, json::Position where) { return json::Error{std::move(message), where}.text(); }

// The alternative a tag value names, or the error text with its position.
Result<std::size_t> match_tag(const json::Value& tag) {
  // Must come before `as_string()` below; a frame such as {"type":5} ends here.
  if (!tag.is_string())
    return fail(CoreError::input(
        at(fmt::format("invalid type: {}, expected variant identifier", tag.unexpected()), tag.end())));
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (tag.as_string() == kTags[i]) return i;
  // Reached only for an unknown tag. The list reads "`hello`, `presence_update`, ...", with the
  // comma put before each name but the first.
  std::string names;
  for (auto t : kTags) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", t);
  return fail(
      CoreError::input(at(fmt::format("unknown variant `{}`, expected one of {}", tag.as_string(), names), tag.end())));
}

// Splits the frame into its tag and the rest, then reads the rest. For {"id":7,"type":"chat"},
// `fields` becomes {"id":7}, the tag becomes 2 and `kReaders[2]` reads a `ChatMessage`. Other
// members are copied in frame order, repeated keys included, and left for the reader to judge.
Result<InboundEvent> decode_object(const json::Value& frame) {
  // Empty until a tag is seen; 0 could not mark that, being the index of "hello".
  std::optional<std::size_t> tag;
  json::Value fields = json::Value::object();
  const auto& members = frame.members();
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto& [key, value] = members[m];
    if (key != "type") {
      fields.members().push_back(members[m]);
      continue;
    }
    // A second tag is refused even when it repeats the first. `key_ends()` is indexed like
    // `members()`, which is why the loop counts.
    if (tag) return fail(CoreError::input(at("duplicate field `type`", frame.key_ends()[m])));
    auto matched = match_tag(value);
    if (!matched) return fail(std::move(matched).error());
    tag = *matched;
  }
  // An empty object ends here too.
  if (!tag) return fail(CoreError::input(at("missing field `type`", frame.end())));
  return kReaders[*tag](fields);
}

// In the array form the tag has to be the first element: ["pong",5] matches entry 3, and its
// reader gets [5], to be read by position.
Result<InboundEvent> decode_array(const json::Value& frame) {
  const auto& items = frame.items();
  // Guards `front()` and the `begin() + 1` below, which both need at least one element.
  if (items.empty()) return fail(CoreError::input(at("missing field `type`", frame.end())));
  auto matched = match_tag(items.front());
  if (!matched) return fail(std::move(matched).error());
  return kReaders[*matched](json::Value::array(std::vector<json::Value>(items.begin() + 1, items.end())));
}

}  // namespace

// The event must hold a value: the index of a valueless variant lies far outside the table.
std::string_view inbound_event_type(const InboundEvent& event) { return kTags[event.index()]; }

Result<InboundEvent> decode_inbound_event(std::string_view frame) {
  json::ParseOptions options;
  // The limit is applied by the parser, so a frame nested too deep fails before its tag is looked
  // at.
  options.max_depth = kMaxFrameDepth;
  auto parsed = json::parse(frame, options);
  if (!parsed) return fail(CoreError::input(parsed.error().text()));
  if (parsed->is_object()) return decode_object(*parsed);
  if (parsed->is_array()) return decode_array(*parsed);
  // Left for a frame that is valid JSON but neither object nor array, such as 42 or null.
  return fail(CoreError::input(
      at(fmt::format("invalid type: {}, expected internally tagged enum InboundEvent", parsed->unexpected()),
         parsed->end())));
}

namespace {
// Needs an overload for each alternative, or the visit does not compile. Chat text and log lines
// stay out of the result: a chat gives sender and id, a log chunk its line count.
struct Describer {
  std::string operator()(const inbound::Hello& e) const {
    return fmt::format("hello members={} current_dep={}", e.members.size(),
                       e.current_deployment ? e.current_deployment->deployment_id : "none");
  }
  std::string operator()(const PresenceMember& e) const {
    return fmt::format("presence_update user={} online={}", e.user_id, e.online);
  }
  std::string operator()(const ChatMessage& e) const { return fmt::format("chat from={} id={}", e.user_id, e.id); }
  std::string operator()(const inbound::Pong&) const { return "pong"; }
  std::string operator()(const inbound::Error& e) const {
    return fmt::format("error code={} msg={}", e.code, e.message);
  }
  std::string operator()(const inbound::DeploymentAnnounce& e) const {
    return fmt::format("deployment_announce dep={} seq={} by={}", e.deployment_id, e.sequence, e.announced_by_user_id);
  }
  std::string operator()(const ParityDto& e) const {
    return fmt::format("member_parity_update user={} dep={} status={}", e.user_id, e.deployment_id, e.status);
  }
  std::string operator()(const inbound::LaunchAt& e) const {
    return fmt::format("launch_at dep={} at={}", e.deployment_id, e.launch_at_ms);
  }
  std::string operator()(const inbound::LogChunkBroadcast& e) const {
    return fmt::format("log_chunk_broadcast from={} lines={}", e.user_id, e.lines.size());
  }
  std::string operator()(const inbound::LogSubscriptionAck& e) const {
    return fmt::format("log_subscription_ack target={}", e.target_user_id);
  }
  std::string operator()(const inbound::ChatCleared& e) const {
    return fmt::format("chat_cleared by={}", e.cleared_by_user_id);
  }
};
}  // namespace

std::string describe_inbound_event(const InboundEvent& event) { return std::visit(Describer{}, event); }

}  // namespace torv::parties::realtime
