#pragma once
// Where a failed launch is reported beyond the window: the launch steps hand their friendly error
// to whatever sink the program gives them (crash reporting), without knowing what it is.

#include <string>

namespace torv::runtime {

// What a launch failure reports (the friendly error of the failed launch).
struct LaunchErrorReport {
  std::string code;
  std::string title;
  std::string explanation;
  std::string remediation;
  std::string raw;
};

class LaunchErrorSink {
 public:
  virtual ~LaunchErrorSink() = default;
  // Never waits and never fails towards the caller.
  virtual void capture_launch_error(const LaunchErrorReport& report) = 0;
};

}  // namespace torv::runtime
