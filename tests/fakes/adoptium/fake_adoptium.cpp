/*
 * Answers an assets query with one JRE package and describes the bytes that the download route
 * then serves. Both routes get those bytes from package(), which builds a tar.gz once per
 * combination of major, hostile flag and runtime behaviour and keeps it in packages_. The handlers
 * run on the server's threads, so mutex_ guards the settings and the cache. Settings that choose
 * the bytes must stay the same between a query and its download, or the announced checksum belongs
 * to another package.
 */
#include "tests/fakes/adoptium/fake_adoptium.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/util/hex.hpp"
#include "tests/fakes/kit/archive_builder.hpp"

namespace torv::fakes {

namespace fs = std::filesystem;

std::string host_java() {
  // An empty JAVA_HOME or one without bin/java falls through to the fixed paths; the last resort
  // is a bare name that the script's exec looks up in PATH.
  if (const char* jh = std::getenv("JAVA_HOME"); jh && *jh && fs::exists(fs::path(jh) / "bin/java"))
    return (fs::path(jh) / "bin/java").string();
  for (const char* p : {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/usr/bin/java"})
    if (fs::exists(p)) return p;
  return "java";
}

namespace {
std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return util::to_hex(std::span<const std::uint8_t>(md, len));
}
}  // namespace

void FakeAdoptium::set_java(Java java, int old_major) {
  std::lock_guard lock(mutex_);
  java_ = java;
  old_major_ = old_major;
}

void FakeAdoptium::set_release_name(std::string name) {
  std::lock_guard lock(mutex_);
  release_name_ = std::move(name);
}

std::string stand_in_java(int major) {
  // The option test comes first, so even -version fails under the bad option; the spaces on both
  // sides make it match a whole word only. exec replaces the shell, so signals and the exit status
  // are those of the real JVM. The path from host_java() is fixed into the text here, so a later
  // change of JAVA_HOME does not reach a script already built.
  return fmt::format(
      "#!/bin/sh\n"
      "# A stand-in runtime: answers -version like a real one, runs the machine's JDK otherwise.\n"
      "# Like a real one it picks up _JAVA_OPTIONS and refuses an option it does not know.\n"
      "case \" $_JAVA_OPTIONS \" in *' -XX:+NoSuchOption '*)\n"
      "  echo \"Unrecognized VM option 'NoSuchOption'\" >&2\n"
      "  echo 'Error: Could not create the Java Virtual Machine.' >&2\n"
      "  exit 1;;\n"
      "esac\n"
      "if [ \"$1\" = \"-version\" ]; then\n"
      "  echo 'openjdk version \"{0}.0.9\" 2023-10-17' >&2\n"
      "  echo 'OpenJDK Runtime Environment Temurin-{0}.0.9+9 (build {0}.0.9+9)' >&2\n"
      "  echo 'OpenJDK 64-Bit Server VM Temurin-{0}.0.9+9 (build {0}.0.9+9, mixed mode, sharing)' >&2\n"
      "  exit 0\n"
      "fi\n"
      "exec '{1}' \"$@\"\n",
      major, host_java());
}

namespace {
// The bin/java of the package: `reported` is the major its -version names.
std::string java_script(FakeAdoptium::Java java, int reported) {
  switch (java) {
    case FakeAdoptium::Java::Fails:
      return "#!/bin/sh\n"
             "# A runtime that cannot start a virtual machine.\n"
             "echo 'Error: Could not create the Java Virtual Machine.' >&2\n"
             "echo 'Error: A fatal exception has occurred. Program will exit.' >&2\n"
             "exit 1\n";
    case FakeAdoptium::Java::Hangs:
      return "#!/bin/sh\n"
             "# A runtime that never answers.\n"
             "exec sleep 2147483647\n";
    default:
      return stand_in_java(reported);
  }
}
}  // namespace

std::string FakeAdoptium::package(int major, bool hostile) {
  std::lock_guard lock(mutex_);
  // Only Old differs from the requested major: for 17 it reports 16 when old_major_ is 0, and 8
  // when old_major_ is 8. The folder name and the release file still say 17.
  const int reported = java_ == Java::Old ? (old_major_ > 0 ? old_major_ : major - 1) : major;
  std::string key = fmt::format("{}-{}-{}-{}", major, hostile, static_cast<int>(java_), reported);
  if (auto it = packages_.find(key); it != packages_.end()) return it->second;
  std::string top = fmt::format("jdk-{}.0.9+9-jre/", major);
  std::string script = java_script(java_, reported);
  std::vector<testing::ArchiveEntry> entries = {
      {top, ""}, {top + "bin/java", script, 0755}, {top + "release", fmt::format("JAVA_VERSION=\"{}.0.9\"\n", major)}};
  // From jdk-17.0.9+9-jre/ the two steps up end one level above the folder the archive is unpacked
  // into.
  if (hostile) entries.push_back({top + "../../escape.txt", "x"});
  fs::path tmp = fs::temp_directory_path() / ("fake-adoptium-" + util::uuid_v4() + ".tar.gz");
  testing::write_archive(tmp, "tar.gz", entries);
  std::string bytes;
  {
    std::FILE* f = std::fopen(tmp.c_str(), "rb");
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  fs::remove(tmp);
  packages_[key] = bytes;
  return bytes;
}

FakeAdoptium::FakeAdoptium() {
  server_.on("GET", R"(^/v3/assets/latest/(\d+)/hotspot)", [this](const httplib::Request& req, httplib::Response& res) {
    int major = std::stoi(req.matches[1]);
    if (req.get_param_value("os") != "linux" || req.get_param_value("architecture") != "x64" ||
        req.get_param_value("image_type") != "jre") {
      res.set_content("[]", "application/json");
      return;
    }
    // Read once, so the checksum, size and link describe the same package even if a test flips the
    // flag meanwhile.
    bool hostile = hostile_archive;
    std::string pkg = package(major, hostile);
    std::string sum = wrong_checksum ? std::string(64, '0') : sha256_hex(pkg);
    std::string name = fmt::format("OpenJDK{}U-jre_x64_linux_hotspot_{}.0.9_9.tar.gz", major, major);
    std::string release;
    {
      // package() takes the same non-recursive mutex, so this lock can only start after that call
      // has returned.
      std::lock_guard lock(mutex_);
      release = release_name_.empty() ? fmt::format("jdk-{}.0.9+9", major) : release_name_;
    }
    res.set_content(
        fmt::format(
            R"([{{"binary":{{"architecture":"x64","os":"linux","image_type":"jre","package":{{"name":"{}","link":"{}/packages/{}/{}","checksum":"{}","size":{}}}}},"release_name":{},"vendor":"eclipse","version":{{"major":{},"semver":"{}.0.9+9","openjdk_version":"{}.0.9+9"}}}}])",
            name, server_.base_url(), hostile ? "hostile" : "ok", name, sum, pkg.size(), nlohmann::json(release).dump(),
            major, major, major),
        "application/json");
  });
  server_.on("GET", R"(^/packages/(ok|hostile)/OpenJDK(\d+)U-.*)",
             [this](const httplib::Request& req, httplib::Response& res) {
               res.set_content(package(std::stoi(req.matches[2]), req.matches[1] == "hostile"), "application/gzip");
             });
}

}  // namespace torv::fakes
