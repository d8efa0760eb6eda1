// The mappings between the 236-byte UserBlock of a login and the older 204-byte
// UserRecord204 of the host's first account check, and the fillers the login
// uses for names and for the full rights of a storage-system user.
#pragma once

#include <string_view>

#include "QDLQLServer.h"  // UserBlock, UserRecord204
#include "core/qd_types.h"

// The record of a block: the record is zeroed; user name and password (33 bytes
// each); the block's words at 66, 74, 76, 84 and 106 go to the record's 66, 68,
// 70, 72 and 74; the 128 bytes at 108 to 76. Camera masks keep cameras 1 to 16.
void UserBlockToRecord204(const UserBlock& block, UserRecord204* record);

// What the host's record gives back to the block: the words at 66, 68, 70, 72
// and 74 go to the block's 66 (first word of mask 0), 74, 76 (first word of
// mask 1), 84 and 106, the 128 bytes at 76 to 108. Names and every other byte
// of the block stay as they are.
void Record204IntoUserBlock(const UserRecord204& record, UserBlock* block);

// Zeroes the block and puts in the names, each cut to 32 characters and
// terminated.
void ResetUserBlock(UserBlock* block, std::string_view user, std::string_view password);

// A storage-system user: the names as above, every camera in both masks, the
// rights word 0xFFFD and the word at 84 0xFFFF.
void FillStorageUserBlock(UserBlock* block, std::string_view user, std::string_view password);
