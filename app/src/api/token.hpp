#pragma once

#include <string>

namespace torv::app::api {

// 32 bytes from the CSPRNG as 64 lowercase hexadecimal characters; a new one every start.
std::string generate_api_token();

}  // namespace torv::app::api
