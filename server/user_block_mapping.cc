// UserBlock <-> UserRecord204 and the user-block fillers of the login.
#include "server/user_block_mapping.h"

#include <algorithm>
#include <cstring>

#include "platform/wipe.h"

namespace {

// Moves a login's account data between its block and the older record, and builds fresh blocks.
// UserBlockToRecord204 sends names, rights and masks out; Record204IntoUserBlock brings back only
// masks and rights, so the names in the block survive the trip. Both fillers start from a wiped
// block, and a null target makes any of the four calls do nothing.
constexpr size_t kNameMax = 32;  // characters of a name field, before its terminator

void CopyName(char* field, std::string_view text) {
  const size_t n = std::min(text.size(), kNameMax);
  std::memset(field, 0, kNameMax + 1);
  std::memcpy(field, text.data(), n);
}

}  // namespace

void UserBlockToRecord204(const UserBlock& block, UserRecord204* record) {
  if (record == nullptr) return;
  std::memset(record, 0, sizeof(*record));
  std::memcpy(record->user_name, block.user_name, sizeof(record->user_name));
  std::memcpy(record->password, block.password, sizeof(record->password));
  // A 33-byte name may arrive full with no zero; its last byte gives way, so 33 characters become
  // 32.
  record->user_name[sizeof(record->user_name) - 1] = '\0';
  record->password[sizeof(record->password) - 1] = '\0';
  record->camera_mask0 = block.camera_mask0[0];
  record->rights = block.rights;
  record->camera_mask1 = block.camera_mask1[0];
  record->rights72 = block.rights84;
  record->rights74 = block.rights106;
  std::memcpy(record->rights76, block.rights108, sizeof(record->rights76));
}

void Record204IntoUserBlock(const UserRecord204& record, UserBlock* block) {
  if (block == nullptr) return;
  block->camera_mask0[0] = record.camera_mask0;
  block->rights = record.rights;
  block->camera_mask1[0] = record.camera_mask1;
  block->rights84 = record.rights72;
  block->rights106 = record.rights74;
  std::memcpy(block->rights108, record.rights76, sizeof(block->rights108));
}

void ResetUserBlock(UserBlock* block, std::string_view user, std::string_view password) {
  if (block == nullptr) return;
  // The wipe comes before the copies, so user and password must not view this same block.
  plat::WipeMemory(block, sizeof(*block));
  CopyName(block->user_name, user);
  CopyName(block->password, password);
}

void FillStorageUserBlock(UserBlock* block, std::string_view user, std::string_view password) {
  if (block == nullptr) return;
  // First, because it zeroes masks and rights too.
  ResetUserBlock(block, user, password);
  for (u16& word : block->camera_mask0) word = 0xFFFF;
  for (u16& word : block->camera_mask1) word = 0xFFFF;
  block->rights = 0xFFFD;
  block->rights84 = 0xFFFF;
}

