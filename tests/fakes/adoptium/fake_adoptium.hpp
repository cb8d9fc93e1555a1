#pragma once
// A loopback Adoptium: the "latest assets" query for Linux x64 JREs and the package itself, a
// small tar.gz whose bin/java answers -version like a real runtime and otherwise runs the
// machine's JDK (so launches in tests run real Java).

#include <atomic>
#include <map>
#include <string>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakeAdoptium {
 public:
  FakeAdoptium();
  // Stops serving before the members its handlers read are gone.
  ~FakeAdoptium() { server_.stop(); }
  void start() { server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }

  // Serve a wrong checksum for the package (the install must refuse it).
  std::atomic<bool> wrong_checksum{false};
  // Serve a package with an entry that climbs out of the install folder.
  std::atomic<bool> hostile_archive{false};

  // What the served bin/java does. Works: answers -version with the requested major and runs
  // the machine's JDK otherwise. Fails: prints the JVM's start failure and exits 1 for any
  // arguments. Hangs: never answers. Old: answers -version with `old_major` (0: one below the
  // requested major) and runs the machine's JDK otherwise. Works and Old, like a real VM, refuse
  // to start under a _JAVA_OPTIONS that holds the unknown option -XX:+NoSuchOption.
  enum class Java { Works, Fails, Hangs, Old };
  void set_java(Java java, int old_major = 0);
  // The release name the assets query answers; empty: "jdk-<major>.0.9+9".
  void set_release_name(std::string name);

  // The package bytes for a major version (built once per behaviour).
  std::string package(int major, bool hostile);

 private:
  FakeServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> packages_;
  Java java_ = Java::Works;
  int old_major_ = 0;
  std::string release_name_;
};

// The machine's java executable (JAVA_HOME, else /usr/bin/java) that the fake runtime runs.
std::string host_java();

// The bin/java of a working package, as a script: answers -version as Java `major` and runs
// host_java() otherwise; like a real VM it refuses to start under a _JAVA_OPTIONS that holds the
// unknown option -XX:+NoSuchOption.
std::string stand_in_java(int major);

}  // namespace torv::fakes
