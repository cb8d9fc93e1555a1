/*
 * Gives a CoreError its two text forms: display() joins the kind's prefix and the message, and
 * debug() joins the kind's name and the quoted message. Both take the kind's part from a fixed
 * table and treat NoAvailablePort apart, since that kind carries no message. System errors become
 * message text as the error is built, so their number survives only in that text and code() stays
 * 0.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace torv {

CoreError CoreError::io_errno(int err) { return io(util::os_error_text(err)); }

CoreError CoreError::io_from(const std::error_code& ec) {
  // On POSIX systems the values of these two categories are errno numbers, so they can share the
  // text of io_errno(). Another category numbers its errors in its own way, and only its own
  // message() can explain them.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io_errno(ec.value());
  }
  return io(ec.message());
}

std::string_view CoreError::kind_name(Kind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // kind added without a name. The return below the switch is reached only by a value outside the
  // listed kinds.
  switch (kind) {
    case Kind::Io:
      return "Io";
    case Kind::Database:
      return "Database";
    case Kind::Http:
      return "Http";
    case Kind::Json:
      return "Json";
    case Kind::Auth:
      return "Auth";
    case Kind::MinecraftAuth:
      return "MinecraftAuth";
    case Kind::Download:
      return "Download";
    case Kind::Instance:
      return "Instance";
    case Kind::Launch:
      return "Launch";
    case Kind::Java:
      return "Java";
    case Kind::Server:
      return "Server";
    case Kind::Party:
      return "Party";
    case Kind::Experience:
      return "Experience";
    case Kind::NoAvailablePort:
      return "NoAvailablePort";
    case Kind::Input:
      return "Input";
    case Kind::NotFound:
      return "NotFound";
    case Kind::Profile:
      return "Profile";
    case Kind::Mods:
      return "Mods";
    case Kind::Library:
      return "Library";
    case Kind::TestRun:
      return "TestRun";
    case Kind::Sync:
      return "Sync";
    case Kind::Update:
      return "Update";
    case Kind::Doctor:
      return "Doctor";
    case Kind::Assistant:
      return "Assistant";
    case Kind::Presence:
      return "Presence";
  }
  return "Unknown";
}

std::string_view CoreError::prefix(Kind kind) {
  switch (kind) {
    case Kind::Io:
      return "IO error: ";
    case Kind::Database:
      return "Database error: ";
    case Kind::Http:
      return "HTTP error: ";
    case Kind::Json:
      return "JSON error: ";
    case Kind::Auth:
      return "Auth error: ";
    case Kind::MinecraftAuth:
      return "Minecraft auth error: ";
    case Kind::Download:
      return "Download error: ";
    case Kind::Instance:
      return "Instance error: ";
    case Kind::Launch:
      return "Launch error: ";
    case Kind::Java:
      return "Java error: ";
    case Kind::Server:
      return "Server error: ";
    case Kind::Party:
      return "Party error: ";
    case Kind::Experience:
      return "Experience error: ";
    case Kind::NoAvailablePort:
      // No colon or trailing space, because display() returns this text alone with nothing after
      // it.
      return "No available port";
    case Kind::Input:
    case Kind::NotFound:
    case Kind::Profile:
    case Kind::Mods:
    case Kind::Library:
    case Kind::TestRun:
    case Kind::Sync:
    case Kind::Update:
    case Kind::Doctor:
    case Kind::Assistant:
    case Kind::Presence:
      return "";
  }
  return "";
}

std::string CoreError::display() const {
  // Tested before unprefixed_: the message of this kind is empty, so no_available_port() followed
  // by without_prefix() would otherwise display nothing.
  if (kind_ == Kind::NoAvailablePort) return std::string(prefix(kind_));
  // With the message "expired", an Auth error displays "Auth error: expired", or just "expired"
  // after without_prefix().
  if (unprefixed_) return message_;
  std::string out(prefix(kind_));
  out += message_;
  return out;
}

std::string CoreError::debug() const {
  if (kind_ == Kind::NoAvailablePort) return std::string(kind_name(kind_));
  // unprefixed_ plays no part here, so the kind stays visible in the debug form even when
  // display() hides it.
  return fmt::format("{}({})", kind_name(kind_), util::debug_quote(message_));
}

std::string format_core_error(const CoreError& e) { return e.display(); }

}  // namespace torv
