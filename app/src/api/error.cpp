/*
 * Maps each failure kind to the HTTP status, code and JSON body a client sees, and sorts core
 * failures into those kinds. The body is built from code() and message(), so the fixed
 * unauthorized text reaches it too.
 */
#include "app/src/api/error.hpp"

#include <nlohmann/json.hpp>

#include "core/json/write.hpp"
#include "core/util/text.hpp"

namespace torv::app::api {

std::string_view ApiError::message() const {
  if (kind_ == Kind::Unauthorized) return kUnauthorizedMessage;
  return message_;
}

int ApiError::status() const {
  switch (kind_) {
    case Kind::BadRequest:
      return 400;
    case Kind::Unauthorized:
      return 401;
    case Kind::NotFound:
      return 404;
    case Kind::Conflict:
      return 409;
    case Kind::Internal:
      return 500;
  }
  // Reached only by a value outside the enumeration, which then answers as internal.
  return 500;
}

std::string_view ApiError::code() const {
  switch (kind_) {
    case Kind::BadRequest:
      return "bad_request";
    case Kind::Unauthorized:
      return "unauthorized";
    case Kind::NotFound:
      return "not_found";
    case Kind::Conflict:
      return "conflict";
    case Kind::Internal:
      return "internal";
  }
  return "internal";
}

std::string ApiError::body() const {
  json::Json detail = json::Json::object();
  detail["code"] = std::string(code());
  detail["message"] = std::string(message());
  json::Json body = json::Json::object();
  body["error"] = std::move(detail);
  return json::dump(body);
}

ApiError api_error_from_message(std::string message) {
  // Only A-Z are lowered: other bytes, non-ASCII letters included, take part unchanged.
  const std::string lowered = util::ascii_lower(message);
  // The wording decides the status: "Profile Not Found" gives 404, "disk full" gives 400. The
  // search uses the lowered copy, so the original text can be moved on.
  if (lowered.find("not found") != std::string::npos) return ApiError::not_found(std::move(message));
  return ApiError::bad_request(std::move(message));
}

// The text is not searched here: even "not found" answers 500.
ApiError api_error_from_core_error(CoreError error) { return ApiError::internal(error.display()); }

}  // namespace torv::app::api
