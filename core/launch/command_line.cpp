/*
 * Assembles the Java command that runs the game and starts it. build_launch_command() drives the
 * whole path: build_game_command() fills in program, directory and environment and gets the
 * argument list from game_command_arguments(), which expands the templates and appends the window
 * and quick-play options. The output handlers are then attached, the command is logged with its
 * token masked, and the process is spawned. The spec is only read, so the argument builders can be
 * called on their own in any order.
 */
#include "core/launch/command_line.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "core/jre/version.hpp"
#include "core/util/utf8.hpp"

namespace torv::launch {
namespace {

std::string path_text(const std::filesystem::path& p) { return util::utf8_lossy(p.native()); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop below would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the searched text is not
    // replaced again: "a" to "aa" turns "ba" into "baa" and stops.
    pos += to.size();
  }
}

const std::string& version_told(const GameLaunchSpec& spec) {
  return spec.version_name ? *spec.version_name : spec.mc_version;
}

// Steps 1 to 10 of the substitution, shared by templates and legacy pieces.
void expand_common(std::string& s, const GameLaunchSpec& spec) {
  // The passes run one after another on the same string, so each also scans what earlier ones
  // inserted; changing their order can change the result.
  replace_all(s, "${auth_player_name}", spec.username);
  replace_all(s, "${version_name}", version_told(spec));
  replace_all(s, "${game_directory}", spec.game_dir);
  replace_all(s, "${assets_root}", spec.assets_dir);
  replace_all(s, "${assets_index_name}", spec.asset_index);
  replace_all(s, "${auth_uuid}", spec.uuid);
  replace_all(s, "${auth_access_token}", spec.access_token);
  replace_all(s, "${user_type}", kUserType);
  replace_all(s, "${version_type}", kVersionType);
  replace_all(s, "${user_properties}", "{}");
}

// Unicode white space as a UTF-8 sequence starting at `i`: its length, else 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Read as unsigned because plain char may be signed, and bytes from 0x80 up would then compare
  // as negative. The index must lie inside the text.
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // substr() stops at the end of the text, so a sequence cut off there compares unequal instead of
  // being read past the end.
  auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
  // In order: U+1680, U+2028, U+2029, U+202F, U+205F and U+3000.
  if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
      starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
    return 3;
  if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    auto d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8a) return 3;  // U+2000..U+200A
  }
  return 0;
}

}  // namespace

// The order matters because Java takes a class from the first class path entry that has it: loader
// entries win over libraries, and both win over the client jar.
std::vector<std::string> build_classpath(const std::vector<std::filesystem::path>& loader_paths,
                                         const std::vector<std::filesystem::path>& library_paths,
                                         const std::filesystem::path& client_jar) {
  std::vector<std::string> out;
  out.reserve(loader_paths.size() + library_paths.size() + 1);
  for (const auto& p : loader_paths) out.push_back(path_text(p));
  for (const auto& p : library_paths) out.push_back(path_text(p));
  out.push_back(path_text(client_jar));
  return out;
}

std::string natives_dir(const GameLaunchSpec& spec) {
  return path_text(std::filesystem::path(spec.game_dir) / "natives");
}

std::string classpath_text(const GameLaunchSpec& spec) {
  std::string out;
  for (std::size_t i = 0; i < spec.classpath.size(); ++i) {
    // The separator goes only between entries: "a.jar" and "b.jar" give "a.jar:b.jar" with the
    // default one, and an empty class path gives an empty text.
    if (i) out += spec.classpath_separator;
    out += spec.classpath[i];
  }
  return out;
}

// The class path and natives directory are passed in so that one command computes them once for
// all its templates.
std::string expand_argument_template(std::string_view tmpl, const GameLaunchSpec& spec, std::string_view classpath,
                                     std::string_view natives) {
  std::string s(tmpl);
  expand_common(s, spec);
  const std::string library =
      spec.library_dir ? *spec.library_dir : path_text(std::filesystem::path(spec.game_dir) / "libraries");
  replace_all(s, "${library_directory}", library);
  replace_all(s, "${natives_directory}", natives);
  replace_all(s, "${classpath_separator}", spec.classpath_separator);
  // Cannot hit part of "${classpath_separator}", since the closing brace belongs to the searched
  // text.
  replace_all(s, "${classpath}", classpath);
  replace_all(s, "${launcher_name}", kLauncherName);
  replace_all(s, "${launcher_version}", kLauncherVersion);
  return s;
}

std::string expand_legacy_argument(std::string_view piece, const GameLaunchSpec& spec) {
  std::string s(piece);
  expand_common(s, spec);
  return s;
}

// Splits first and expands afterwards, so a value with spaces stays one argument: "--gameDir
// ${game_directory}" with the directory "/srv/my game" gives two arguments, not three.
std::vector<std::string> legacy_game_arguments(std::string_view legacy, const GameLaunchSpec& spec) {
  std::vector<std::string> out;
  std::string piece;
  for (std::size_t i = 0; i < legacy.size();) {
    if (std::size_t n = white_space_at(legacy, i)) {
      if (!piece.empty()) out.push_back(expand_legacy_argument(piece, spec));
      piece.clear();
      i += n;
    } else {
      // Copying byte by byte is enough for longer characters too: the multi-byte white space
      // sequences all begin with a lead byte, so none can match in the middle of a character.
      piece += legacy[i++];
    }
  }
  // The last piece has no white space behind it to trigger the push in the loop.
  if (!piece.empty()) out.push_back(expand_legacy_argument(piece, spec));
  return out;
}

std::vector<std::string> window_arguments(const LaunchOverrides& overrides) {
  std::vector<std::string> out;
  if (overrides.window_width) {
    out.emplace_back("--width");
    out.push_back(std::to_string(*overrides.window_width));
  }
  if (overrides.window_height) {
    out.emplace_back("--height");
    out.push_back(std::to_string(*overrides.window_height));
  }
  if (overrides.fullscreen) out.emplace_back("--fullscreen");
  return out;
}

std::vector<std::string> quick_play_arguments(const GameLaunchSpec& spec) {
  std::vector<std::string> out;
  if (spec.server_host) {
    // The port is passed even when the spec has none. The quick-play address names it only if it
    // is not the default: host "mc.test" alone gives "mc.test", with port 25570 it gives
    // "mc.test:25570".
    const std::uint16_t port = spec.server_port.value_or(kDefaultServerPort);
    out.insert(out.end(),
               {"--server", *spec.server_host, "--port", std::to_string(port), "--quickPlayMultiplayer",
                port == kDefaultServerPort ? *spec.server_host : fmt::format("{}:{}", *spec.server_host, port)});
  }
  if (spec.world_name) out.insert(out.end(), {"--quickPlaySingleplayer", *spec.world_name});
  return out;
}

std::vector<std::string> game_command_arguments(const GameLaunchSpec& spec) {
  const std::string natives = natives_dir(spec);
  const std::string cp = classpath_text(spec);
  std::vector<std::string> args;
  args.push_back(fmt::format("-Xmx{}m", spec.memory_mb));
  // The initial heap is half the maximum, rounded down: 4096 gives 2048, and 4097 also gives 2048.
  args.push_back(fmt::format("-Xms{}m", spec.memory_mb / 2));
  args.push_back("-Djava.library.path=" + natives);
  for (const auto& t : spec.jvm_args) args.push_back(expand_argument_template(t, spec, cp, natives));
  // Profile arguments follow the templates and the heap options, so for options where the JVM
  // takes the last occurrence, such as -Xmx, the profile's value wins. Placeholders in them are
  // not expanded.
  for (const auto& a : spec.overrides.jvm_args) args.push_back(a);
  args.emplace_back("-cp");
  args.push_back(cp);
  // The main class divides the list: Java reads what stands before it as its own options and hands
  // everything after it to the game.
  args.push_back(spec.main_class);
  // Legacy text replaces both the fixed arguments and game_args; the window and quick-play options
  // are added in either case.
  if (spec.legacy_arguments) {
    for (auto& a : legacy_game_arguments(*spec.legacy_arguments, spec)) args.push_back(std::move(a));
  } else {
    args.insert(args.end(),
                {"--username", spec.username, "--version", version_told(spec), "--gameDir", spec.game_dir,
                 "--assetsDir", spec.assets_dir, "--assetIndex", spec.asset_index, "--uuid", spec.uuid, "--accessToken",
                 spec.access_token, "--userType", std::string(kUserType), "--versionType", std::string(kVersionType)});
    for (const auto& t : spec.game_args) args.push_back(expand_argument_template(t, spec, cp, natives));
  }
  for (auto& a : window_arguments(spec.overrides)) args.push_back(std::move(a));
  for (auto& a : quick_play_arguments(spec)) args.push_back(std::move(a));
  return args;
}

process::Command build_game_command(const GameLaunchSpec& spec) {
  std::error_code ec;
  // Also creates the game directory itself when it is missing, which is the working directory set
  // below.
  std::filesystem::create_directories(std::filesystem::path(spec.game_dir) / "natives", ec);  // failure ignored
  process::Command cmd;
  cmd.program = spec.java_path;
  cmd.args = game_command_arguments(spec);
  cmd.cwd = std::filesystem::path(spec.game_dir);
  cmd.env = jre::java_environment();
  for (const auto& pair : spec.overrides.env) cmd.env.set.push_back(pair);
  // The game is stopped through its process group, so a kill also reaches anything it started.
  cmd.new_process_group = true;
  return cmd;
}

std::string loggable_command_line(const process::Command& cmd, std::string_view access_token) {
  std::string line = cmd.program;
  // Joined with plain spaces and no quoting, so the text is for reading; an argument that contains
  // spaces cannot be told from several.
  for (const auto& a : cmd.args) {
    line += ' ';
    line += a;
  }
  // Masking the joined line also covers a token embedded in a longer argument. With an empty token
  // replace_all() returns at once and the line stays as it is.
  replace_all(line, access_token, kTokenMask);
  return line;
}

Result<process::Child> build_launch_command(const GameLaunchSpec& spec,
                                            const std::function<void(process::Command&)>& attach_output) {
  process::Command cmd = build_game_command(spec);
  // Has to happen before the spawn, which takes the command as it stands; an empty function is
  // skipped.
  if (attach_output) attach_output(cmd);
  spdlog::info(kLaunchingLog, spec.mc_version, spec.username, spec.main_class);
  spdlog::debug(kCommandLineLog, loggable_command_line(cmd, spec.access_token));
  auto child = process::Child::spawn(cmd);
  if (!child) return fail(CoreError::launch(fmt::format(kSpawnFailedMessage, child.error().message())));
  return child;
}

}  // namespace torv::launch
