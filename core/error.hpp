#pragma once
// The one error type of the core. Its display text is what the player sees: every command
// answers with it, so the variant chosen by the raising code decides the message prefix.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace torv {

class CoreError {
 public:
  enum class Kind {
    Io,
    Database,
    Http,
    Json,
    Auth,
    MinecraftAuth,
    Download,
    Instance,
    Launch,
    Java,
    Server,
    Party,
    Experience,
    NoAvailablePort,
  };

  CoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static CoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // "<system message> (os error N)", the form every propagated OS failure takes.
  static CoreError io_errno(int err);
  static CoreError io_from(const std::error_code& ec);
  static CoreError database(std::string message, int code = 0) {
    CoreError e{Kind::Database, std::move(message)};
    e.code_ = code;
    return e;
  }
  static CoreError http(std::string m) { return {Kind::Http, std::move(m)}; }
  static CoreError json(std::string m) { return {Kind::Json, std::move(m)}; }
  static CoreError auth(std::string m) { return {Kind::Auth, std::move(m)}; }
  static CoreError minecraft_auth(std::string m) { return {Kind::MinecraftAuth, std::move(m)}; }
  static CoreError download(std::string m) { return {Kind::Download, std::move(m)}; }
  static CoreError instance(std::string m) { return {Kind::Instance, std::move(m)}; }
  static CoreError launch(std::string m) { return {Kind::Launch, std::move(m)}; }
  static CoreError java(std::string m) { return {Kind::Java, std::move(m)}; }
  static CoreError server(std::string m) { return {Kind::Server, std::move(m)}; }
  static CoreError party(std::string m) { return {Kind::Party, std::move(m)}; }
  static CoreError experience(std::string m) { return {Kind::Experience, std::move(m)}; }
  static CoreError no_available_port() { return {Kind::NoAvailablePort, {}}; }

  Kind kind() const { return kind_; }
  // The carried text (or the lower layer's message) without the variant prefix.
  const std::string& message() const { return message_; }
  // SQLite result code for Database errors, 0 otherwise.
  int code() const { return code_; }

  // Display form: the only form the front end ever sees.
  std::string display() const;
  // Debug form: the variant name and the payload quoted in parentheses, e.g. Auth("abc").
  std::string debug() const;

  static std::string_view kind_name(Kind kind);
  static std::string_view prefix(Kind kind);

  bool operator==(const CoreError&) const = default;

 private:
  Kind kind_;
  std::string message_;
  int code_ = 0;
};

std::string format_core_error(const CoreError& e);

template <class T>
using Result = std::expected<T, CoreError>;

using VoidResult = Result<void>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

}  // namespace torv

// Propagate a failure of an expression that yields Result<...>. Usage: TRY(x, expr);
#define TORV_CONCAT_(a, b) a##b
#define TORV_CONCAT(a, b) TORV_CONCAT_(a, b)
#define TORV_TRY_VOID(expr)                                                   \
  do {                                                                        \
    auto&& torv_try_r_ = (expr);                                              \
    if (!torv_try_r_) return std::unexpected(std::move(torv_try_r_).error()); \
  } while (0)
#define TORV_TRY(var, expr)                                                                                           \
  auto TORV_CONCAT(torv_try_, __LINE__) = (expr);                                                                     \
  if (!TORV_CONCAT(torv_try_, __LINE__)) return std::unexpected(std::move(TORV_CONCAT(torv_try_, __LINE__)).error()); \
  var = std::move(*TORV_CONCAT(torv_try_, __LINE__))
