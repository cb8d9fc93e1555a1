#pragma once
// The IPC command table. A command is registered by one line next to its implementation in
// app/src/commands/<feature>.cpp:
//
//   static const Registration get_setting_cmd("get_setting", [](Call& call) -> Result<std::optional<std::string>> {
//     auto key = call.arg<std::string>("key");
//     return state::get_setting(*call.state().db, key);
//   });
//
// Arguments are read by their camelCase key (`args` records keep snake_case fields inside);
// a missing or mistyped argument fails the call with
// "invalid args `{key}` for command `{name}`: {reason}" before the body runs. The body's
// success value is written as JSON; its failure answers with the error's display text.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/src/app_state.hpp"
#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace torv::app::commands {

// The door's answer itself, not an error currency: success is the result's JSON text, failure
// the display text the page receives.
using Reply = std::expected<std::string, std::string>;

// Thrown inside a command when an argument cannot be read; turned into the call's failure by
// the dispatch, so the body never runs with a bad argument.
struct ArgumentError {
  std::string text;
};

class Call {
 public:
  Call(AppState& state, std::shared_ptr<AppState> shared, std::string_view name, const json::Value& args)
      : state_(state), shared_(std::move(shared)), name_(name), args_(args) {}

  AppState& state() const { return state_; }
  // A shared handle for work that outlives the call (may be null in tools without one).
  std::shared_ptr<AppState> shared_state() const { return shared_; }
  std::string_view name() const { return name_; }
  runtime::EventSink& events() const { return *state_.events; }

  // A required argument.
  template <class T>
  T arg(const char* key) const {
    const json::Value* v = find(key);
    if constexpr (json::is_optional<T>::value) {
      if (!v) return T{};
    } else {
      if (!v) fail_arg(key, fmt::format("command {} missing required key {}", name_, key));
    }
    auto r = json::read<T>(*v);
    if (!r) fail_arg(key, r.error().message);
    return std::move(*r);
  }
  // An optional argument: absent or null reads as none.
  template <class T>
  std::optional<T> opt_arg(const char* key) const {
    return arg<std::optional<T>>(key);
  }

 private:
  const json::Value* find(const char* key) const;
  [[noreturn]] void fail_arg(const char* key, const std::string& reason) const;

  AppState& state_;
  std::shared_ptr<AppState> shared_;
  std::string_view name_;
  const json::Value& args_;
};

using Handler = std::function<Reply(Call&)>;

namespace detail {
template <class R>
struct result_value;
template <class T, class E>
struct result_value<std::expected<T, E>> {
  using type = T;
};
// A core error answers with its display text; a text the command made itself at the door (a
// plain string) answers unchanged.
inline std::string error_text(const CoreError& e) { return e.display(); }
inline std::string error_text(const std::string& e) { return e; }
void register_command(const char* name, Handler handler);
}  // namespace detail

// Registers a command at static-initialisation time. `fn(Call&)` returns Result<T> (or, for a
// command that makes its failure text itself, an expected with that text); a void value
// answers null.
struct Registration {
  template <class F>
  Registration(const char* name, F fn) {
    detail::register_command(name, [fn = std::move(fn)](Call& call) -> Reply {
      auto result = fn(call);
      using T = typename detail::result_value<decltype(result)>::type;
      if (!result) return std::unexpected(detail::error_text(result.error()));
      if constexpr (std::is_void_v<T>) {
        return std::string("null");
      } else {
        return json::write(*result);
      }
    });
  }
};

// Whether a command of this name exists (exact, case-sensitive).
bool has_command(std::string_view name);

// Runs the command as its own task on the state's runtime and answers through `done` (on a
// task thread). Unknown names answer "Command {name} not found".
void dispatch(std::shared_ptr<AppState> state, std::string name, std::string args_json,
              std::function<void(Reply)> done);
// The same with arguments already parsed (the window's bridge parses the page's message once).
void dispatch(std::shared_ptr<AppState> state, std::string name, json::Value args, std::function<void(Reply)> done);

// Runs the command on the calling thread (tools, tests, benchmarks).
Reply invoke_sync(AppState& state, std::string_view name, std::string_view args_json,
                  std::shared_ptr<AppState> shared = nullptr);

}  // namespace torv::app::commands
