// The dispatch rule of the command families and the two placeholder handlers.
#include "commands/net_command_table.h"

u32 NullCommandHandler(void* /*context*/, void* /*parameters*/) { return 0; }

u32 TrueCommandHandler(void* /*context*/, void* /*parameters*/) { return 1; }

u32 DispatchNetCommand(const NetCommandTable& table, i32 code, void* context, bool remote,
                       void* parameters) {
  if (context == nullptr || code < 0 || code >= table.count || table.rows == nullptr) return 0;
  const NetCommandRow& row = table.rows[code];
  const NetCommandHandler handler = remote ? row.remote : row.local;
  return handler != nullptr ? handler(context, parameters) : 0;
}
