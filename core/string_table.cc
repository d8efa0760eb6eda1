// The string table entries (resource ids 7002 to 7056) with their English texts.
#include "core/string_table.h"

namespace {

struct StringResource {
  int id;
  const char* text;
};

constexpr StringResource kStrings[] = {
    {7002, "QD IP-Device"},
    {7004, "Camera"},
    {7008, "Error"},
    {7009, "Unable to connect to server. Please verify its current IP Address and Port Number."},
    {7011, "Invalid IP Address"},
    {7015, "Please enter computer name or IP Address. Ex : mycomputer or 192.168.0.100"},
    {7018, "Video Server"},
    {7019, "Please enter User-ID and Password"},
    {7020, "Invalid User-ID"},
    {7024, "Warning"},
    {7026, "Guest"},
    {7027, "Please enter User-ID"},
    {7028, "Please enter IP Address"},
    {7029, "Authority error. Please retry again with correct ID and password."},
    {7030, "Audio"},
    {7031, "Please install the latest codec first."},
    {7033, "Please retry by clicking the \"Get Host List\" button again."},
    {7035, "A connection has exist. Do you want to disconnect it ?"},
    {7036, "Invalid User-ID or Password"},
    {7037, "Files"},
    {7039, "Can't connect to Backup Server. Please update your system to V8.2.0.0."},
    {7041, "View Merge Log"},
    {7042, "Maximum user count exceeded."},
    {7043, "View Backup Log"},
    {7044, "View Delete Log"},
    {7045, "MDB Count"},
    {7046, "Object Index Count"},
    {7047, "User ID"},
    {7048, "Selected Time"},
    {7049, "Start Time"},
    {7050, "End Time"},
    {7051, "Camera(s)"},
    {7052, "Backup To"},
    {7053, "Merge To"},
    {7054, "Time Length"},
    {7055, "Can't find any hosts."},
    {7056, "DVR"},
};

}  // namespace

bool LoadStringResource(int id, std::string* out) {
  if (out == nullptr) return false;
  for (const StringResource& s : kStrings) {
    if (s.id == id) {
      *out = s.text;
      return true;
    }
  }
  out->clear();
  return false;
}
