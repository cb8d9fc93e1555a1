#pragma once
// The six checks of the system doctor. Each builder returns one DoctorCheck and never fails:
// whatever it finds is expressed by the check's status and texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/doctor/report.hpp"
#include "core/preflight/preflight.hpp"

namespace torv::doctor {

// The reference version whose Java need the doctor checks for.
inline constexpr std::string_view REFERENCE_MINECRAFT_VERSION = "1.21.1";

// What the Java check reads of a Java installation record.
struct JavaInstallation {
  std::uint32_t major_version = 0;
  std::string java_executable;
};

// What the account check reads of a Minecraft account record.
struct MinecraftAccount {
  std::string username;
  bool is_active = false;
};

DoctorAction install_java_action(std::uint32_t major);

// The major version in a `-version` output ("21.0.3" -> 21, "1.8.0_392" -> 8), or none.
std::optional<std::uint32_t> parse_java_major(std::string_view output);

// `java -version` under a 6-second limit through the given runner.
Result<std::string> run_java_version(const ProbeRunner& runner, const std::string& java);

// Installations come highest major first; `required` is the reference version's Java major.
DoctorCheck check_java_runtime(const std::vector<JavaInstallation>& installations, std::uint32_t required,
                               const ProbeRunner& runner = java_probe_runner());

// Accounts come active first.
DoctorCheck check_minecraft_account(const std::vector<MinecraftAccount>& accounts);

// Whether the directory can be listed and has at least one entry.
bool dir_has_entries(const std::filesystem::path& dir);

// Where an official installation would be on this machine: the game folder ~/.minecraft.
std::vector<std::filesystem::path> official_install_candidates();

// The first candidate that is an installation, else Torv's own cache under `data_dir`.
DoctorCheck check_minecraft_install(
    const std::filesystem::path& data_dir,
    const std::vector<std::filesystem::path>& candidates = official_install_candidates());

// ---- graphics ----------------------------------------------------------------------------

// Either the adapter names in printed order, or why they could not be listed.
struct GpuProbeResult {
  std::variant<std::vector<std::string>, std::string> value;

  static GpuProbeResult names(std::vector<std::string> n) { return {std::move(n)}; }
  static GpuProbeResult failure(std::string text) { return {std::move(text)}; }
};

std::vector<std::string> parse_windows_adapter_names(std::string_view output);
std::vector<std::string> parse_chipset_models(std::string_view output);
std::vector<std::string> parse_lspci_display_adapters(std::string_view output);
bool is_generic_display_adapter(std::string_view name);

struct GpuProbeOptions {
  ProbeRunner runner = default_probe_runner();
  std::uint64_t lspci_timeout_secs = 5;
  // Existence alone counts, whatever it is.
  std::filesystem::path dri_path = "/dev/dri";
};

// `lspci`, else the DRI device folder. Never a failure text on this platform.
GpuProbeResult detect_gpu_names(const GpuProbeOptions& options = {});

DoctorCheck build_gpu_check(const GpuProbeResult& probe);
DoctorCheck build_storage_check(const preflight::PreflightReport& report);
DoctorCheck build_network_check(const preflight::PreflightReport& report);

}  // namespace torv::doctor
