// Disk usage of the data directory and clearing of the download cache.
#include "app/src/commands/registry.hpp"
#include "core/cleanup/disk_usage.hpp"

namespace torv::app::commands {
namespace {

const Registration get_disk_usage("get_disk_usage", [](Call& c) -> Result<cleanup::DiskUsage> {
  return cleanup::measure_disk_usage(c.state().data_dir);
});

const Registration clear_cache("clear_cache", [](Call& c) -> Result<void> {
  return cleanup::clear_download_cache(c.state().data_dir, c.state().rt);
});

}  // namespace
}  // namespace torv::app::commands
