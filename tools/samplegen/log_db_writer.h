// Sample log databases: a few days of System, Monitor, Counter and Pos records
// written through the log-database module's writer.
#pragma once

#include <string>

#include "core/qd_types.h"

namespace samplegen {

// Writes "Sys%08u.mdb" and "Pos%08u.mdb" for `days` days from 2024-03-01 into
// the native folder, `per_day` records of each kind per day. False on failure.
bool WriteLogDatabases(const std::string& folder, u32 days, u32 per_day);

}  // namespace samplegen
