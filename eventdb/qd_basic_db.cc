// The base behaviour of QD_BasicDB.
#include "eventdb/qd_basic_db.h"

BOOL QD_BasicDB::Reload(u32 /*date*/) { return FALSE; }

void QD_BasicDB::Reset() {
  channel_kind_ = 0;
  channel_number_ = 0;
  display_name_.clear();
  from_text_.clear();
  to_text_.clear();
}

u32 QD_BasicDB::GetDateCount() { return 0; }

u32 QD_BasicDB::GetDate(u32 /*index*/) { return 0; }

// Null is turned into the empty text first, because assigning a null char pointer to a std::string
// is undefined behaviour.
void QD_BasicDB::SetDisplayName(const char* name) { display_name_ = name == nullptr ? "" : name; }
