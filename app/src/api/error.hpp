#pragma once
// The one failure shape of the local API: a kind with its HTTP status and code, and a message.
// Every route handler fails with an ApiError; the router writes it as
// {"error":{"code":"...","message":"..."}} with content-type application/json.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torv::app::api {

inline constexpr std::string_view kUnauthorizedMessage = "Missing or invalid bearer token.";

class ApiError {
 public:
  enum class Kind { BadRequest, Unauthorized, NotFound, Conflict, Internal };

  static ApiError bad_request(std::string message) { return {Kind::BadRequest, std::move(message)}; }
  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
  static ApiError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
  static ApiError internal(std::string message) { return {Kind::Internal, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The message the body carries (the fixed text for unauthorized).
  std::string_view message() const;
  int status() const;
  std::string_view code() const;
  // The compact JSON error body.
  std::string body() const;

  bool operator==(const ApiError&) const = default;

 private:
  ApiError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// not_found when the ASCII-lower-cased text contains "not found", else bad_request; the
// message stays as given.
ApiError api_error_from_message(std::string message);
// Always internal, with the core error's display text.
ApiError api_error_from_core_error(CoreError error);

}  // namespace torv::app::api
