// Storage of the folder globals of app_folders.h.
#include "core/app_folders.h"

std::string g_strProgramFolder;
std::string g_strWindowsFolder;
std::string g_strUncHostPrefix;
