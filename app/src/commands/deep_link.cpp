// Hands the pending deep link to the page once: the link that arrived before the page could
// listen for "experience-deep-link" (above all the one the program was started with).
#include "app/src/deep_link.hpp"

#include "app/src/commands/registry.hpp"

namespace torv::app::commands {

static const Registration get_pending_deep_link_cmd("get_pending_deep_link",
                                                    [](Call& call) -> Result<std::optional<PendingDeepLink>> {
                                                      std::shared_ptr<const PendingDeepLink> taken =
                                                          call.state().pending_deep_link->take();
                                                      if (!taken) return std::optional<PendingDeepLink>{};
                                                      return std::optional<PendingDeepLink>(*taken);
                                                    });

}  // namespace torv::app::commands
