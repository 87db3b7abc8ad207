#pragma once
// Flushing the system's DNS resolver cache after a pass that registered something.

namespace zorvic {

// Runs "resolvectl flush-caches" (found through PATH, without a shell) and copies its standard
// output to the console in debug mode. Nothing happens when it cannot be started.
void FlushResolverCache();

}  // namespace zorvic
