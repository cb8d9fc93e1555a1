#pragma once
// The words an OS failure is reported in. Two forms are in use and both are kept: the bare
// system message, and the message followed by the number.

#include <string>

namespace torv::util {

// The system's message for an errno value, e.g. "No such file or directory".
std::string os_message(int err);

// The message with its number, "<system message> (os error N)": the form a propagated OS
// failure takes.
std::string os_error_text(int err);

}  // namespace torv::util
