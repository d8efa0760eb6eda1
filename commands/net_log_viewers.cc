// The slot through which the dialog layer offers the log viewers to the log commands.
#include "commands/net_log_viewers.h"

#include <atomic>

namespace {
std::atomic<const NetLogViewerHooks*> g_hooks{nullptr};
}  // namespace

void SetNetLogViewerHooks(const NetLogViewerHooks* hooks) { g_hooks.store(hooks); }
const NetLogViewerHooks* GetNetLogViewerHooks() { return g_hooks.load(); }
