// Settings of how the server worker and the client callers wait: "QenLan.ini"
// [Performance] in the program folder (or the settings folder's file).
#pragma once

#include "core/qd_types.h"

// "SpinMicroseconds": how long a waiting thread whose wake-ups come that often
// spins before it sleeps (platform/spin_policy.h has the rule); 0 = never.
// A missing value or one that is not a whole number gives the default; values above
// the rule's bound are cut to it.
inline constexpr u32 kDefaultSpinMicroseconds = 50;
u32 ReadSpinMicrosecondsSetting();
