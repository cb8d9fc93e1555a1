#pragma once
// One running launcher per data directory. The first process holds an exclusive `flock` on
// "instance.lock" and listens on a 0600 Unix socket; a later start finds the lock taken,
// forwards its arguments and working directory to the running copy (framed as JSON, so no
// argument is split or merged) and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/os/fd.hpp"

namespace torv::app::shell {

struct ForwardedStart {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};
TORV_JSON_RECORD(ForwardedStart, args, cwd)

std::string encode_forwarded_start(const ForwardedStart& start);
Result<ForwardedStart> decode_forwarded_start(std::string_view text);

// The socket's path for a data directory, from the directory's canonical path: inside it when
// that path fits a socket address, else in a private per-user folder under the temp directory.
// Taken once per start, before the lock decides who runs.
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

class SingleInstance {
 public:
  using Receiver = std::function<void(ForwardedStart)>;
  ~SingleInstance();

  // Called on the listener thread for each forwarded start from the same user.
  static Result<std::unique_ptr<SingleInstance>> become_primary(os::Fd lock_fd, const std::filesystem::path& socket,
                                                                Receiver on_start);

 private:
  SingleInstance() = default;
  void serve();

  os::Fd lock_fd_;
  os::Fd listen_fd_;
  os::Fd stop_read_, stop_write_;  // a byte written here stops the listener thread
  std::filesystem::path socket_;
  Receiver on_start_;
  std::thread* thread_ = nullptr;
};

struct InstanceOutcome {
  // Set when this process is the running copy; empty when the start was forwarded.
  std::unique_ptr<SingleInstance> primary;
};

struct InstanceOptions {
  // How long a second start keeps trying to reach a running copy that has not bound its socket yet.
  std::chrono::milliseconds connect_wait{5000};
};

// Takes the lock or forwards `start` to the process that holds it.
Result<InstanceOutcome> acquire_or_forward(const std::filesystem::path& data_dir, const ForwardedStart& start,
                                           SingleInstance::Receiver on_start, InstanceOptions options = {});

}  // namespace torv::app::shell
