/*
 * Turns an installed loader profile into launch values: class path entries for the libraries that
 * apply, and a setup that joins the profile's arguments with paths under the game directory. The
 * class path is built first and passed into the setup, which copies it unchanged.
 */
#include "core/loader/profiles.hpp"

#include <system_error>

#include "core/minecraft/library.hpp"
#include "core/os/confine.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

std::vector<fs::path> loader_library_paths(const fs::path& game_dir, const std::vector<minecraft::Library>& libraries,
                                           std::string_view os) {
  fs::path library_dir = game_dir / "libraries";
  std::vector<fs::path> out;
  for (const auto& library : libraries) {
    if (!minecraft::library_allowed(library, os)) continue;
    // A library without a main artifact has no path to add, so it is skipped and not treated as an
    // error.
    if (!library.downloads || !library.downloads->artifact) continue;
    const std::string& path = library.downloads->artifact->path;
    if (!os::words_stay_below(path)) continue;
    out.push_back(library_dir / path);
  }
  return out;
}

LoaderLaunchSetup loader_launch_setup(const fs::path& game_dir, std::string_view mc_version,
                                      const std::string& version_name, const std::string& main_class,
                                      const std::optional<std::string>& minecraft_arguments,
                                      const std::optional<minecraft::Arguments>& arguments,
                                      const std::vector<fs::path>& classpath, std::string_view os) {
  LoaderLaunchSetup setup;
  std::string mc(mc_version);
  fs::path jar = game_dir / "versions" / mc / (mc + ".jar");
  std::error_code ec;
  // An empty version would turn the path into versions/.jar, so it is ruled out first. ec is read
  // last because the status call sets it; on an error client_jar stays empty.
  if (!mc.empty() && fs::status(jar, ec).type() != fs::file_type::not_found && !ec) setup.client_jar = jar;
  setup.main_class = main_class;
  setup.legacy_game_arguments = minecraft_arguments;
  setup.game_arguments = minecraft::game_arguments(arguments, os);
  setup.jvm_arguments = minecraft::jvm_arguments(arguments, os);
  setup.library_directory = (game_dir / "libraries").string();
  setup.version_name = version_name;
  setup.classpath = classpath;
  return setup;
}

// With nothing stored the answer is true, even when `used` is empty.
bool loader_version_differs(const std::optional<std::string>& stored, std::string_view used) {
  return !stored || *stored != used;
}

void ensure_mods_folder(const fs::path& game_dir) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing; a folder that already
  // exists is no error.
  fs::create_directories(game_dir / "mods", ec);
}

}  // namespace torv::loader
