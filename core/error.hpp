#pragma once
// The one error type of the core. Its display text is what the player sees: every command,
// route, log line and event that reports a failure makes its text with display(), so the
// variant chosen by the raising code decides the message prefix.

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
    // The kinds below have no prefix: their texts have always been shown as they are written.
    Input,
    NotFound,
    Profile,
    Mods,
    Library,
    TestRun,
    Sync,
    Update,
    Doctor,
    Assistant,
    Presence,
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
  static CoreError input(std::string m) { return {Kind::Input, std::move(m)}; }
  static CoreError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static CoreError profile(std::string m) { return {Kind::Profile, std::move(m)}; }
  static CoreError mods(std::string m) { return {Kind::Mods, std::move(m)}; }
  static CoreError library(std::string m) { return {Kind::Library, std::move(m)}; }
  static CoreError test_run(std::string m) { return {Kind::TestRun, std::move(m)}; }
  static CoreError sync(std::string m) { return {Kind::Sync, std::move(m)}; }
  static CoreError update(std::string m) { return {Kind::Update, std::move(m)}; }
  static CoreError doctor(std::string m) { return {Kind::Doctor, std::move(m)}; }
  static CoreError assistant(std::string m) { return {Kind::Assistant, std::move(m)}; }
  static CoreError presence(std::string m) { return {Kind::Presence, std::move(m)}; }
  // The same failure shown without its kind's prefix, for texts that have always reached
  // people as they are written (a launch step's "Failed to ..." sentence, a refused account
  // name): display() is the message alone, the kind still says where it comes from.
  CoreError without_prefix() && {
    unprefixed_ = true;
    return std::move(*this);
  }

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
  bool unprefixed_ = false;
};

std::string format_core_error(const CoreError& e);

template <class T>
using Result = std::expected<T, CoreError>;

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
