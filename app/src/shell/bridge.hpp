#pragma once
// The message the page posts on the bridge channel: the JSON text {"cmd": <name>, "args": <any>}
// (page_scripts.hpp). It is parsed once, here; the command table and the shell's own facility
// commands take the parsed arguments as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace torv::app::shell {

inline constexpr const char* kUnreadableCall = "unreadable call";

struct BridgeMessage {
  std::string cmd;
  json::Value args = json::Value::object();  // an absent "args" is an empty object
};

// None (the page is answered kUnreadableCall) when the text is not a JSON object whose "cmd" is
// a non-empty string. A repeated key counts with its last value, as everywhere in the arguments.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// An argument of a facility command: the member `key` of `args` when it is a string / an integer.
std::optional<std::string> string_arg(const json::Value& args, std::string_view key);
std::optional<std::int64_t> integer_arg(const json::Value& args, std::string_view key);

}  // namespace torv::app::shell
