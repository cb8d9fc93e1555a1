#include "core/loader/installer.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/os/files.hpp"
#include "core/util/format.hpp"
#include "core/util/os_error.hpp"
#include "core/util/utf8.hpp"

namespace fs = std::filesystem;

namespace torv::loader {

namespace {

std::string duration_text(std::chrono::milliseconds d) {
  using namespace std::chrono;
  auto ms = d.count();
  if (ms > 0 && ms % 60'000 == 0) {
    auto m = ms / 60'000;
    return fmt::format("{} minute{}", m, m == 1 ? "" : "s");
  }
  if (ms > 0 && ms % 1000 == 0) {
    auto s = ms / 1000;
    return fmt::format("{} second{}", s, s == 1 ? "" : "s");
  }
  return fmt::format("{} ms", ms);
}

}  // namespace

std::string tail_chars(std::string_view text, std::size_t count) {
  if (count == 0) return {};
  // Walk back over whole characters: a UTF-8 continuation byte is 10xxxxxx.
  std::size_t pos = text.size();
  std::size_t chars = 0;
  while (pos > 0 && chars < count) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    ++chars;
  }
  return std::string(text.substr(pos));
}

Result<void> ensure_launcher_profiles(const fs::path& game_dir) {
  fs::path file = game_dir / std::string(kLauncherProfilesFile);
  std::error_code ec;
  // Anything already there, even a folder, is left as it is; only a missing entry is written.
  auto st = fs::symlink_status(file, ec);
  if (!ec && st.type() != fs::file_type::not_found) return {};
  // The installer reads it as JSON: a kill while writing must not leave half of it under its name.
  auto written = os::replace_file(file, kLauncherProfilesContent, {.mode = 0666});
  if (!written)
    return fail(
        CoreError::launch(util::format_text(kCreateLauncherProfilesFailed, util::os_error_text(written.error()))));
  return {};
}

Result<void> run_loader_installer(std::string_view loader_word, const fs::path& java, const fs::path& installer_jar,
                                  const fs::path& game_dir, const InstallerRunOptions& options) {
  process::Command command;
  command.program = java.string();
  command.args = {"-Djava.awt.headless=true", "-jar", installer_jar.string(), "--installClient", game_dir.string()};
  command.cwd = game_dir;
  command.env = options.env;
  command.stdin_pipe = false;
  // Both outputs are read to the end at once so that a chatty installer never stalls on a full
  // pipe; only standard error is used, for the failure message.
  command.stdout_handling = process::OutputHandling::discard();
  command.stderr_handling = process::OutputHandling::collect();
  // The installer may start helpers of its own: a kill must reach them too.
  command.new_process_group = true;

  process::WaitOptions wait;
  wait.timeout = options.time_limit;
  auto output = process::run(std::move(command), wait);
  if (!output) return fail(CoreError::launch(fmt::format(kRunInstallerFailed, loader_word, output.error().message())));
  if (output->timed_out)
    return fail(CoreError::launch(fmt::format(kInstallerTimedOut, loader_word, duration_text(options.time_limit))));
  if (output->status.success()) return {};
  std::string tail = tail_chars(output->stderr_text, kInstallerErrorTailChars);
  std::string trimmed(util::trim_unicode(tail));
  return fail(CoreError::launch(fmt::format(kInstallerFailed, loader_word, output->status.text(), trimmed)));
}

}  // namespace torv::loader
