// The assistant's file tools as IPC commands. Every call names its folder, which becomes that
// call's sandbox root; nothing of the application state is used and nothing outlives the call.
// The arguments are read (folder first, then the record) before the sandbox is opened; a tool's
// failure answers with the error's own text. The file work runs on the blocking pool so a
// large folder or a slow disk never holds a task thread.

#include "app/src/commands/registry.hpp"
#include "core/assistant/records.hpp"
#include "core/assistant/sandbox.hpp"
#include "core/assistant/search.hpp"
#include "core/assistant/tools.hpp"
#include "core/runtime/blocking.hpp"

namespace torv::app::commands {
namespace {

namespace oz = assistant;

// Reads the folder and the record, then runs `tool(sandbox, record)` off the task pool.
template <class Args, class Tool>
auto run_tool(Call& call, Tool tool) -> std::expected<
    typename decltype(tool(std::declval<const oz::Sandbox&>(), std::declval<const Args&>()))::value_type, std::string> {
  using Out = typename decltype(tool(std::declval<const oz::Sandbox&>(), std::declval<const Args&>()))::value_type;
  auto folder = call.arg<std::string>("workingDirectory");
  auto args = call.arg<Args>("args");
  auto work = [&]() -> std::expected<Out, std::string> {
    auto sandbox = oz::open_sandbox(folder);
    if (!sandbox) return std::unexpected(sandbox.error().display());
    auto result = tool(*sandbox, args);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  };
  return runtime::run_blocking(call.state().rt, work);
}

const Registration read_file_cmd("ozzle_tool_read_file", [](Call& call) {
  return run_tool<oz::ReadFileArgs>(
      call, [](const oz::Sandbox& s, const oz::ReadFileArgs& a) { return oz::read_file(s, a.path); });
});

const Registration list_directory_cmd("ozzle_tool_list_directory", [](Call& call) {
  return run_tool<oz::ListDirectoryArgs>(
      call, [](const oz::Sandbox& s, const oz::ListDirectoryArgs& a) { return oz::list_directory(s, a.path); });
});

const Registration find_files_cmd("ozzle_tool_find_files", [](Call& call) {
  return run_tool<oz::FindFilesArgs>(
      call, [](const oz::Sandbox& s, const oz::FindFilesArgs& a) { return oz::find_files(s, a.pattern); });
});

const Registration grep_files_cmd("ozzle_tool_grep_files", [](Call& call) {
  return run_tool<oz::GrepFilesArgs>(
      call, [](const oz::Sandbox& s, const oz::GrepFilesArgs& a) { return oz::grep_files(s, a.pattern, a.path); });
});

const Registration write_file_cmd("ozzle_tool_write_file", [](Call& call) {
  return run_tool<oz::WriteFileArgs>(
      call, [](const oz::Sandbox& s, const oz::WriteFileArgs& a) { return oz::write_file(s, a.path, a.content); });
});

const Registration edit_file_cmd("ozzle_tool_edit_file", [](Call& call) {
  return run_tool<oz::EditFileArgs>(call, [](const oz::Sandbox& s, const oz::EditFileArgs& a) {
    return oz::edit_file(s, a.path, a.old_str, a.new_str);
  });
});

}  // namespace
}  // namespace torv::app::commands
