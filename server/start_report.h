// What the start of a server reports and takes from the host process: the reason
// of the last failed start on each thread, and the local addresses later servers
// listen on.
#pragma once

#include <string>

#include "core/qd_types.h"

// The codes match the QDLQL_START_* values of the public header.
enum class StartError : i32 {
  kOk = 0,
  kBadArgument = 1,
  kInstanceHeld = 2,
  kListenFailed = 3,
  kModuleMissing = 4,
  kInternal = 5,
};

// The outcome of the last start on the calling thread (kOk clears the text).
void SetStartError(StartError code, std::string text = {});
StartError LastStartError(std::string* text);

// The listen addresses for servers started from now on: IP literals separated by
// ','; empty for the default. False (nothing changed) when an entry is not an IP
// literal or there are more than 8.
bool SetListenAddresses(const std::string& addresses);
std::string ListenAddresses();
