#include "app/src/commands/registry.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <unordered_map>

namespace torv::app::commands {

namespace {

std::unordered_map<std::string, Handler>& table() {
  static std::unordered_map<std::string, Handler> t;
  return t;
}

// The page's arguments arrive as a JSON object; like any JSON object model, a repeated key
// keeps its last value.
json::Value dedupe(const json::Value& v) {
  if (v.is_array()) {
    std::vector<json::Value> items;
    for (const auto& i : v.items()) items.push_back(dedupe(i));
    return json::Value::array(std::move(items));
  }
  if (!v.is_object()) return v;
  std::vector<json::Value::Member> out;
  for (const auto& [k, m] : v.members()) {
    bool replaced = false;
    for (auto& [ok, om] : out) {
      if (ok == k) {
        om = dedupe(m);
        replaced = true;
      }
    }
    if (!replaced) out.emplace_back(k, dedupe(m));
  }
  return json::Value::object(std::move(out));
}

}  // namespace

namespace detail {
void register_command(const char* name, Handler handler) {
  if (!table().emplace(name, std::move(handler)).second) {
    // Two registrations of one name is a build fault; keep the first and say so loudly.
    std::fprintf(stderr, "command %s registered twice\n", name);
  }
}
}  // namespace detail

const json::Value* Call::find(const char* key) const {
  const json::Value* v = args_.find(key);
  return v;
}

void Call::fail_arg(const char* key, const std::string& reason) const {
  throw ArgumentError{fmt::format("invalid args `{}` for command `{}`: {}", key, name_, reason)};
}

bool has_command(std::string_view name) { return table().count(std::string(name)) > 0; }

namespace {
Reply run_parsed(AppState& state, std::shared_ptr<AppState> shared, const std::string& name, const Handler& handler,
                 const json::Value& parsed) {
  json::Value args = dedupe(parsed);
  Call call(state, std::move(shared), name, args);
  try {
    return handler(call);
  } catch (const ArgumentError& e) {
    return std::unexpected(e.text);
  } catch (const std::exception& e) {
    // A library threw past its wrapper: answer with the text rather than losing the call.
    spdlog::error("command {} failed unexpectedly: {}", name, e.what());
    return std::unexpected(std::string(e.what()));
  }
}

Reply run(AppState& state, std::shared_ptr<AppState> shared, const std::string& name, const Handler& handler,
          std::string_view args_json) {
  if (args_json.empty()) return run_parsed(state, std::move(shared), name, handler, json::Value::object());
  auto parsed = json::parse(args_json);
  if (!parsed) return std::unexpected(fmt::format("invalid args for command `{}`: {}", name, parsed.error().text()));
  return run_parsed(state, std::move(shared), name, handler, *parsed);
}
}  // namespace

Reply invoke_sync(AppState& state, std::string_view name, std::string_view args_json,
                  std::shared_ptr<AppState> shared) {
  auto it = table().find(std::string(name));
  if (it == table().end()) return std::unexpected(fmt::format("Command {} not found", name));
  return run(state, std::move(shared), it->first, it->second, args_json);
}

namespace {
// Looks the command up on the caller's thread (an unknown name answers at once) and runs it as one
// task of the pool; `invoke` is handed the state, the stored name and the handler.
template <class Invoke>
void spawn_command(std::shared_ptr<AppState> state, const std::string& name, std::function<void(Reply)> done,
                   Invoke invoke) {
  auto it = table().find(name);
  if (it == table().end()) {
    done(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  const Handler* handler = &it->second;
  const std::string* stored_name = &it->first;
  runtime::Runtime* rt = state->rt;
  rt->spawn([state = std::move(state), handler, stored_name, done = std::move(done), invoke = std::move(invoke)] {
    done(invoke(*state, state, *stored_name, *handler));
  });
}
}  // namespace

void dispatch(std::shared_ptr<AppState> state, std::string name, std::string args_json,
              std::function<void(Reply)> done) {
  spawn_command(std::move(state), name, std::move(done),
                [args = std::move(args_json)](AppState& s, std::shared_ptr<AppState> shared, const std::string& n,
                                              const Handler& h) { return run(s, std::move(shared), n, h, args); });
}

void dispatch(std::shared_ptr<AppState> state, std::string name, json::Value args, std::function<void(Reply)> done) {
  spawn_command(std::move(state), name, std::move(done),
                [args = std::move(args)](AppState& s, std::shared_ptr<AppState> shared, const std::string& n,
                                         const Handler& h) { return run_parsed(s, std::move(shared), n, h, args); });
}

}  // namespace torv::app::commands
