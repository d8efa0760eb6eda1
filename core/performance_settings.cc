// Reading the [Performance] settings of "QenLan.ini".
#include "core/performance_settings.h"

#include <algorithm>
#include <string>

#include "core/app_folders.h"
#include "platform/profile.h"
#include "platform/spin_policy.h"

u32 ReadSpinMicrosecondsSetting() {
  // Read as text: a value that is not a number gives the default, not 0 (off).
  const std::string text = plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "Performance",
                                                  "SpinMicroseconds", "");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return kDefaultSpinMicroseconds;
  if (text.size() > 6) return plat::SpinPolicy::kMaxBudgetUs;
  return std::min(static_cast<u32>(std::stoul(text)), plat::SpinPolicy::kMaxBudgetUs);
}
