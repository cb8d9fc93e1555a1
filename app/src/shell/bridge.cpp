/*
 * Reads a message posted by the page into a command name and its arguments, and picks typed
 * members out of those arguments. A wrong shape or type gives none, never a converted value.
 */
#include "app/src/shell/bridge.hpp"

#include <limits>

namespace torv::app::shell {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* cmd = parsed->find("cmd");
  if (!cmd || !cmd->is_string() || cmd->as_string().empty()) return std::nullopt;
  BridgeMessage msg;
  msg.cmd = cmd->as_string();
  // Arguments of whatever kind are kept, even an explicit null; the empty-object default stays
  // only when the key is absent.
  if (const json::Value* args = parsed->find("args")) msg.args = *args;
  return msg;
}

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::int64_t> integer_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  // An unsigned 9223372036854775807 still fits; one more would not, and gives none.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

}  // namespace torv::app::shell
