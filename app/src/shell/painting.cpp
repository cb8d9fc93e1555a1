// How the window paints: composited through the GPU when one answers, else on the CPU, settled
// once before the toolkit and the web engine start.
#include "app/src/shell/painting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/src/shell/shell.hpp"
#include "core/os/fd.hpp"
#include "core/process/process.hpp"

namespace torv::app::shell {

namespace {

// Compositing through OpenGL pays only with a GPU. Without one (no usable DRI render node, or
// Mesa told to render in software) WebKit would composite every frame through a software GL
// rasteriser, several times the cost of painting the page directly. TORV_WEBVIEW_ACCELERATION
// = always | never overrides the guess.
bool gpu_compositing_pays() {
  if (const char* forced = std::getenv("TORV_WEBVIEW_ACCELERATION")) {
    std::string_view v(forced);
    if (v == "always") return true;
    if (v == "never") return false;
  }
  if (const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE"); sw && *sw && std::string_view(sw) != "0") return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (os::Fd{::open(entry.path().c_str(), O_RDWR | O_CLOEXEC)}.valid()) return true;
  }
  return false;
}

// How the window paints, settled by prepare_painting() before any thread starts (or by the window
// itself when nothing settled it).
std::optional<bool> settled_composited;

}  // namespace

bool painted_composited() {
  if (!settled_composited) settled_composited = gpu_compositing_pays();
  return *settled_composited;
}

void prepare_painting() {
  if (painted_composited()) return;
  // Painting on the CPU, neither the toolkit nor the web engine draws through OpenGL, yet both would
  // set it up on the way to the first screen: GTK probes GLX while it opens the display, and WebKit
  // probes EGL for its DMA-BUF renderer while it builds its context; each loads Mesa and its LLVM and
  // creates a context, about a tenth of a second before the page can start. A variable the user set
  // stays as it is; the ones set here are the window's own and no child inherits them.
  std::vector<std::string> own;
  for (auto [name, value] : {std::pair{"GDK_GL", "disable"}, std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
    if (std::getenv(name) || ::setenv(name, value, 0) != 0) continue;
    own.emplace_back(name);
  }
  process::keep_from_children(std::move(own));
}

}  // namespace torv::app::shell
