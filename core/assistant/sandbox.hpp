#pragma once
// The assistant's confinement to one folder the player chose: the canonical root, the two ways
// of turning a path the assistant gives into a real path under it, the form paths are reported
// in, and the errors every file tool answers with (their texts are what the assistant reads).
//
// Paths follow the POSIX rules only: absolute means a leading '/', and '\' is an ordinary
// character of a name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/os/fd.hpp"

namespace torv::assistant {

struct Sandbox {
  // Canonical absolute path of the working folder.
  std::filesystem::path root;
};

class SandboxError {
 public:
  enum class Kind { RootInvalid, AbsolutePath, Escapes, NotFound, Io };

  static SandboxError root_invalid() { return {Kind::RootInvalid, {}}; }
  static SandboxError absolute_path() { return {Kind::AbsolutePath, {}}; }
  static SandboxError escapes() { return {Kind::Escapes, {}}; }
  static SandboxError not_found(std::string path) { return {Kind::NotFound, std::move(path)}; }
  static SandboxError io(int err);

  Kind kind() const { return kind_; }
  std::string display() const;
  bool operator==(const SandboxError&) const = default;

 private:
  SandboxError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class OzzleToolError {
 public:
  enum class Kind {
    Sandbox,
    NotUtf8,
    IsDirectory,
    NotDirectory,
    InvalidGlob,
    InvalidRegex,
    PayloadTooLarge,
    OldStrNotFound,
    OldStrAmbiguous,
    Io,
  };

  OzzleToolError(SandboxError e)  // NOLINT(google-explicit-constructor): tools pass sandbox refusals on
      : kind_(Kind::Sandbox), sandbox_(std::move(e)) {}
  static OzzleToolError not_utf8(std::string reported) { return {Kind::NotUtf8, std::move(reported)}; }
  static OzzleToolError is_directory(std::string reported) { return {Kind::IsDirectory, std::move(reported)}; }
  static OzzleToolError not_directory(std::string reported) { return {Kind::NotDirectory, std::move(reported)}; }
  static OzzleToolError invalid_glob(std::string message) { return {Kind::InvalidGlob, std::move(message)}; }
  static OzzleToolError invalid_regex(std::string message) { return {Kind::InvalidRegex, std::move(message)}; }
  static OzzleToolError payload_too_large(std::uint64_t size, std::uint64_t max);
  static OzzleToolError old_str_not_found() { return {Kind::OldStrNotFound, {}}; }
  static OzzleToolError old_str_ambiguous(std::uint64_t count);
  static OzzleToolError io(int err);
  static OzzleToolError io(std::string description) { return {Kind::Io, std::move(description)}; }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  OzzleToolError(Kind kind, std::string text)
      : kind_(kind), sandbox_(SandboxError::root_invalid()), text_(std::move(text)) {}
  Kind kind_;
  SandboxError sandbox_;
  // The payload's text: a reported path, a message, an I/O description or the numbers
  // already written out.
  std::string text_;
};

template <class T>
using ToolResult = std::expected<T, OzzleToolError>;

// The root for one call: `working_directory` made absolute with every link resolved; it must
// be an existing folder.
std::expected<Sandbox, SandboxError> open_sandbox(std::string_view working_directory);

// A file or folder that must exist: its canonical path, which lies under the root.
std::expected<std::filesystem::path, SandboxError> resolve_sandbox_path(const Sandbox& sandbox, std::string_view path);

// A file about to be written, which may not exist yet: the canonical parent (under the root)
// joined with the last component as spelled. The last component itself is not resolved.
std::expected<std::filesystem::path, SandboxError> resolve_write_target(const Sandbox& sandbox, std::string_view path);

// How a path is reported back: relative to the root ("." for the root itself), or whole when
// it lies elsewhere; invalid UTF-8 becomes U+FFFD.
std::string relative_display(const Sandbox& sandbox, const std::filesystem::path& path);

// An open descriptor, closed with its owner.
class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }
  // Permission bits, to be kept when the file is replaced.
  unsigned mode() const { return mode_; }

 private:
  friend struct OpenFileAccess;
  os::Fd fd_;
  std::uint64_t size_ = 0;
  unsigned mode_ = 0;
};

// Why a checked open refused: an errno, or a file that is not a regular one (a FIFO, a
// device, a socket, a folder).
struct OpenRefusal {
  int err = 0;
  bool not_regular = false;
};

// Opens a path the sandbox resolved, for reading. The open neither follows a link swapped in
// at the last component after the check nor waits on a FIFO, and only a regular file is
// accepted, so no tool can be made to block a worker or leave the root that way.
std::expected<OpenFile, OpenRefusal> open_resolved_file(const std::filesystem::path& path);
// The same for an entry `name` of an open folder (walks).
std::expected<OpenFile, OpenRefusal> open_file_at(int dir_fd, const char* name);

// Reads the whole open file from its start.
std::expected<std::string, int> read_all(const OpenFile& file);

}  // namespace torv::assistant
