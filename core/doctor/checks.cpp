/*
 * Turns probe outputs, stored records and folder contents into DoctorCheck values, each with a
 * fixed id, a status and texts for the user. The Java, files and graphics checks try their sources
 * in a fixed order and settle on the first that answers. Programs are started only through the
 * runner passed in, and the parsers work on its text alone. The storage and network checks probe
 * nothing themselves; they pick their findings by code out of a finished preflight report.
 */
#include "core/doctor/checks.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/jre/version.hpp"
#include "core/os/paths.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace torv::doctor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kJavaVersionTimeoutSecs = 6;

// Metadata readable through links; any kind of entry counts.
bool present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

DoctorCheck make_check(std::string id, std::string label, DoctorStatus status, std::string summary,
                       std::optional<std::string> detail = std::nullopt,
                       std::optional<std::string> remediation = std::nullopt,
                       std::optional<DoctorAction> action = std::nullopt) {
  return DoctorCheck{std::move(id),     std::move(label),       status,           std::move(summary),
                     std::move(detail), std::move(remediation), std::move(action)};
}

// For the results that are not Ready: it attaches the install action for the required major. The
// Ready result calls make_check directly and so offers no action.
DoctorCheck java_check(DoctorStatus status, std::string summary, std::string detail, std::string remediation,
                       std::uint32_t required) {
  return make_check("java_runtime", "Java runtime", status, std::move(summary), std::move(detail),
                    std::move(remediation), install_java_action(required));
}

// The highest major among the present installations of at least `min_major`; the last one in
// the list among equals.
const JavaInstallation* pick(const std::vector<JavaInstallation>& list, std::uint32_t min_major) {
  const JavaInstallation* best = nullptr;
  for (const auto& inst : list) {
    // A recorded installation whose executable is gone is passed over, so a stale record cannot
    // hide a usable one. With a minimum of 21 and the list 21 (missing), 21, 17, the second entry
    // is picked. The returned pointer refers into `list` and is valid only as long as that is.
    if (inst.major_version < min_major || !present(inst.java_executable)) continue;
    if (!best || inst.major_version >= best->major_version) best = &inst;
  }
  return best;
}

// Lines split at "\n", with a "\r" right before it removed; an unterminated last line counts
// unchanged; a final "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\r\n\r\nb\n" gives "a", "" and "b": empty lines are kept, and the loop ends once start
  // reaches the size. The views point into `text`, so it must outlive them.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

DoctorAction install_java_action(std::uint32_t major) {
  return DoctorAction{"install_java", fmt::format("Install Java {}", major), std::nullopt, major};
}

std::optional<std::uint32_t> parse_java_major(std::string_view output) {
  // The same reading the launch uses for its own Java check.
  return jre::parse_java_version_output(output);
}

Result<std::string> run_java_version(const ProbeRunner& runner, const std::string& java) {
  return runner(java, {"-version"}, kJavaVersionTimeoutSecs);
}

DoctorCheck check_java_runtime(const std::vector<JavaInstallation>& installations, std::uint32_t required,
                               const ProbeRunner& runner) {
  // A new enough Java decides the check alone. If it does not run, the result is an Error at once,
  // without trying an older or a system Java.
  if (const JavaInstallation* m = pick(installations, required)) {
    auto run = run_java_version(runner, m->java_executable);
    if (run) {
      // The runner's success is what makes the check Ready. An output without a readable version
      // only drops the number from the summary.
      auto major = parse_java_major(*run);
      return make_check("java_runtime", "Java runtime", DoctorStatus::Ready,
                        major ? fmt::format("Torv Java {} is runnable", *major) : "Torv Java is runnable",
                        fmt::format("Using {}", m->java_executable));
    }
    return java_check(DoctorStatus::Error, "Torv Java could not start",
                      fmt::format("{} failed: {}", m->java_executable, run.error().display()),
                      fmt::format("Install Java {} again from Torv so the bundled runtime is repaired.", required),
                      required);
  }
  // Reached only when no present installation is new enough, so a minimum of 0 can find nothing
  // but an older one. With 17 installed and 21 required, the summary says that Java 17 is
  // installed and Java 21 still needed. If the older one does not run, control goes on to the
  // system Java.
  if (const JavaInstallation* l = pick(installations, 0)) {
    if (run_java_version(runner, l->java_executable)) {
      return java_check(
          DoctorStatus::Warning,
          fmt::format("Torv Java {} is installed; Java {} is still needed", l->major_version, required),
          fmt::format("Modern Minecraft versions such as {} require Java {}.", REFERENCE_MINECRAFT_VERSION, required),
          fmt::format("Install Torv-managed Java {} before launching modern Minecraft.", required), required);
    }
  }
  // The bare name leaves finding the program to the runner. Even a recent system Java gives a
  // Warning, and its version is not compared with `required`.
  auto system = run_java_version(runner, "java");
  if (system) {
    auto major = parse_java_major(*system);
    return java_check(DoctorStatus::Warning,
                      major ? fmt::format("System Java {} is runnable", *major) : "System Java is runnable",
                      "Torv will still download its own Java runtime when needed.",
                      "Install Torv-managed Java now to avoid first-launch setup delays.", required);
  }
  return java_check(
      DoctorStatus::Warning, "No runnable Java binary found", "Torv can install a managed Java runtime before launch.",
      fmt::format("Install Java {} from Torv, or launch while online so Torv can download it automatically.", required),
      required);
}

DoctorCheck check_minecraft_account(const std::vector<MinecraftAccount>& accounts) {
  for (const auto& a : accounts) {
    if (a.is_active)
      return make_check("minecraft_account", "Minecraft account", DoctorStatus::Ready,
                        fmt::format("Signed in as {}", a.username));
  }
  // No account is active from here on. An empty list and a list without a selection differ in
  // their texts, but share the Error status and the action that opens the accounts page.
  const bool none = accounts.empty();
  return make_check(
      "minecraft_account", "Minecraft account", DoctorStatus::Error,
      none ? "No Minecraft account configured" : "No active Minecraft account selected",
      none ? "Add a Microsoft account or an offline testing profile." : "Choose an account before launching Minecraft.",
      "Open Accounts and sign in, or add an offline testing profile.",
      DoctorAction{"open_page", "Open Accounts", "accounts", std::nullopt});
}

bool dir_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  // An entry, or an error while reading the first one, counts.
  return it != fs::directory_iterator();
}

std::vector<fs::path> official_install_candidates() {
  std::vector<fs::path> out;
  // Without a home folder the list stays empty, and check_minecraft_install goes straight to
  // Torv's cache.
  if (auto home = os::home_folder()) out.push_back(*home / ".minecraft");
  return out;
}

DoctorCheck check_minecraft_install(const fs::path& data_dir, const std::vector<fs::path>& candidates) {
  auto is_dir = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
  };
  for (const auto& c : candidates) {
    std::error_code ec;
    auto st = fs::status(c, ec);
    bool installation = false;
    if (!ec && fs::exists(st)) {
      // An existing candidate that is not a folder counts as it stands. A folder needs one of
      // three marks: an entry named launcher_profiles.json of any kind, or a real or linked
      // `versions` or `assets` folder. An empty ~/.minecraft is therefore not an installation.
      if (!fs::is_directory(st)) {
        installation = true;
      } else {
        installation =
            present((c / "launcher_profiles.json").string()) || is_dir(c / "versions") || is_dir(c / "assets");
      }
    }
    if (installation)
      return make_check("minecraft_files", "Minecraft files", DoctorStatus::Ready, "Minecraft installation found",
                        c.string());
  }
  const fs::path cache = data_dir / "cache";
  // One entry in one of these folders is enough. Empty folders do not count, so the bare ones that
  // clear_download_cache creates do not make this check Ready.
  for (const char* sub : {"versions", "assets", "libraries"}) {
    if (dir_has_entries(cache / sub))
      return make_check("minecraft_files", "Minecraft files", DoctorStatus::Ready,
                        "Torv-managed Minecraft files are cached", cache.string());
  }
  return make_check("minecraft_files", "Minecraft files", DoctorStatus::Warning,
                    "Minecraft files are not downloaded yet",
                    "An official Minecraft install was not found. Torv will download the required client, assets, "
                    "and libraries on first launch.",
                    "Stay online for the first launch so Torv can build its managed Minecraft cache.");
}

std::vector<std::string> parse_windows_adapter_names(std::string_view output) {
  std::vector<std::string> names;
  for (auto line : split_lines(output)) {
    auto t = util::trim_unicode(line);
    // Trimming comes first, so a padded column title still equals "Name" and is dropped. "Name
    // \r\n\r\nAcme G5  \r\n" gives just "Acme G5".
    if (t.empty() || t == "Name") continue;
    names.emplace_back(t);
  }
  return names;
}

std::vector<std::string> parse_chipset_models(std::string_view output) {
  constexpr std::string_view kKey = "Chipset Model:";
  std::vector<std::string> names;
  for (auto line : split_lines(output)) {
    auto at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    // The key may stand anywhere in the line, so indentation does not matter: "   Chipset Model:
    // Acme G5" gives "Acme G5". A key with nothing after it adds no name.
    auto t = util::trim_unicode(line.substr(at + kKey.size()));
    if (!t.empty()) names.emplace_back(t);
  }
  return names;
}

std::vector<std::string> parse_lspci_display_adapters(std::string_view output) {
  std::vector<std::string> names;
  for (auto line : split_lines(output)) {
    // The lowered copy serves the comparison only; the name is cut from the original line and
    // keeps its case.
    const std::string lower = util::ascii_lower(line);
    if (lower.find("vga compatible controller") == std::string::npos &&
        lower.find("3d controller") == std::string::npos && lower.find("display controller") == std::string::npos)
      continue;
    // The last colon, because the slot at the start of a line has one as well: "00:02.0 VGA
    // compatible controller: Acme G5" gives "Acme G5", where the first colon would give "02.0 VGA
    // compatible controller: Acme G5".
    auto colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    names.emplace_back(util::trim_unicode(line.substr(colon + 1)));
  }
  return names;
}

bool is_generic_display_adapter(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  // The patterns must stay lower case, since they are searched in the lowered name. A match
  // anywhere in it is enough.
  for (const char* g : {"microsoft basic", "basic display", "basic render", "software adapter", "llvmpipe"})
    if (lower.find(g) != std::string::npos) return true;
  return false;
}

GpuProbeResult detect_gpu_names(const GpuProbeOptions& options) {
  auto out = options.runner("lspci", {}, options.lspci_timeout_secs);
  if (out) {
    auto names = parse_lspci_display_adapters(*out);
    // A failed run and a run that lists no display adapter are treated alike: both fall through to
    // the device folder.
    if (!names.empty()) return GpuProbeResult::names(std::move(names));
  }
  std::error_code ec;
  if (fs::exists(options.dri_path, ec)) return GpuProbeResult::names({"DRI render device"});
  return GpuProbeResult::names({});
}

DoctorCheck build_gpu_check(const GpuProbeResult& probe) {
  if (const auto* failure = std::get_if<std::string>(&probe.value)) {
    return make_check("gpu", "Graphics", DoctorStatus::Warning, "GPU could not be verified", *failure,
                      "If Minecraft opens to an OpenGL or GLFW error, update the graphics driver.");
  }
  // The variant has two alternatives and the text one has returned above, so this get cannot
  // throw.
  const auto& names = std::get<std::vector<std::string>>(probe.value);
  if (names.empty()) {
    return make_check("gpu", "Graphics", DoctorStatus::Warning, "No GPU was detected",
                      "Minecraft needs a working GPU driver with OpenGL support.",
                      "Install or update the machine's graphics driver before launching Minecraft.");
  }
  // One adapter that is not generic makes the check Ready, whatever its position. The detail still
  // lists them all: "llvmpipe" and "Acme G5" give "llvmpipe, Acme G5".
  for (const auto& n : names) {
    if (!is_generic_display_adapter(n))
      return make_check("gpu", "Graphics", DoctorStatus::Ready, "GPU detected", join(names, ", "));
  }
  return make_check("gpu", "Graphics", DoctorStatus::Error, "Only a generic display driver was found",
                    join(names, ", "),
                    "Install the latest GPU driver from NVIDIA, AMD, Intel, or Windows Update before launching "
                    "Minecraft.");
}

DoctorCheck build_storage_check(const preflight::PreflightReport& report) {
  const preflight::FriendlyError* found = nullptr;
  // Blockers are searched first, so a disk finding there wins over one among the warnings. The
  // inner break leaves one list only, hence the second test after it.
  for (const auto* list : {&report.blockers, &report.warnings}) {
    for (const auto& e : *list) {
      if (e.code == "low_disk" || e.code == "no_disk") {
        found = &e;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return make_check("storage", "Storage", DoctorStatus::Ready, "Enough free space for setup");
  // The status follows from the code, not from the list it was found in: "low_disk" among the
  // blockers is still a Warning here.
  return make_check("storage", "Storage", found->code == "no_disk" ? DoctorStatus::Error : DoctorStatus::Warning,
                    found->title, found->explanation, found->remediation);
}

DoctorCheck build_network_check(const preflight::PreflightReport& report) {
  std::vector<std::string> titles;
  for (const auto& w : report.warnings)
    if (w.code == "network_unreachable") titles.push_back(w.title);
  if (titles.empty()) return make_check("network", "Downloads", DoctorStatus::Ready, "Download services are reachable");
  // One title gives "1 download service unreachable", two give "2 download services unreachable".
  const std::size_t k = titles.size();
  return make_check("network", "Downloads", DoctorStatus::Warning,
                    fmt::format("{} download service{} unreachable", k, k == 1 ? "" : "s"), join(titles, ", "),
                    "Check the internet connection, VPN, proxy, or firewall before first launch.");
}

}  // namespace torv::doctor
