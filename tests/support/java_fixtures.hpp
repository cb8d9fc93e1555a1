#pragma once
// Where the fake game jars of tests/fixtures/java were built, and the Java that runs them.
// Tests that need them skip when the build found no JDK:
//
//   TORV_REQUIRE_JAVA_FIXTURES(fx);
//   auto args = fx.client_args(natives_dir);

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torv::testing {

struct JavaFixtures {
  std::filesystem::path dir;   // build folder of the jars
  std::filesystem::path java;  // the java executable found at build time

  static constexpr const char* kClientMainClass = "net.torv.fake.FakeClient";
  static constexpr const char* kServerMainClass = "net.torv.fake.FakeServer";
  // What FakeLibrary.marker() returns: the client records it when the class path is right.
  static constexpr const char* kLibraryMarker = "torv-fake-library-1";
  // The stand-in native library's file name and its content (trimmed).
  static constexpr const char* kNativeFileName = "libtorvfake.so";
  static constexpr const char* kNativeContent = "torv fake native";

  std::filesystem::path client_jar() const { return dir / "fake-client.jar"; }
  std::filesystem::path library_jar() const { return dir / "fake-library.jar"; }
  std::filesystem::path server_jar() const { return dir / "fake-server.jar"; }
  std::filesystem::path installer_jar() const { return dir / "fake-installer.jar"; }
  // A folder holding the stand-in native library.
  std::filesystem::path natives_dir() const { return dir / "natives"; }

  // JVM arguments and main class of a fake client start with a working class path (client jar
  // and library jar) and the given natives folder; game arguments follow after these.
  std::vector<std::string> client_args(const std::filesystem::path& natives) const {
    return {"-Djava.library.path=" + natives.string(), "-cp", client_jar().string() + ":" + library_jar().string(),
            kClientMainClass};
  }
};

// The built fixtures, or none when the build found no JDK or the jars are missing.
inline std::optional<JavaFixtures> java_fixtures() {
#if defined(TORV_JAVA_FIXTURES_DIR) && defined(TORV_JAVA_EXECUTABLE)
  JavaFixtures fx;
  fx.java = TORV_JAVA_EXECUTABLE;
  fx.dir = TORV_JAVA_FIXTURES_DIR;
  // A build tree moved elsewhere (TORV_BINARY_DIR) keeps its layout.
  if (const char* bin = std::getenv("TORV_BINARY_DIR"); bin && *bin)
    fx.dir = std::filesystem::path(bin) / "tests" / "fixtures" / "java";
  if (fx.java.empty()) return std::nullopt;
  std::error_code ec;
  for (const auto& jar : {fx.client_jar(), fx.library_jar(), fx.server_jar(), fx.installer_jar()})
    if (!std::filesystem::is_regular_file(jar, ec)) return std::nullopt;
  return fx;
#else
  return std::nullopt;
#endif
}

}  // namespace torv::testing

// Declares `const JavaFixtures& name`, or skips the test when there is no JDK.
#define TORV_REQUIRE_JAVA_FIXTURES(name)                                             \
  const auto name##_found = ::torv::testing::java_fixtures();                        \
  if (!name##_found) GTEST_SKIP() << "no JDK at build time: fake game jars missing"; \
  const ::torv::testing::JavaFixtures& name = *name##_found
