// The server's record of one accepted link (login state, idle time, key-exchange
// material, peer address, user block) and the entry that ties a storage talker
// session to the link that opened it.
#pragma once

#include <algorithm>
#include <cstring>

#include "QDLQLServer.h"  // UserBlock
#include "core/qd_types.h"

// One record per accepted link, made at accept and removed when the link closes.
// Records are plain values: the server copies them (out to GetLinkRights'
// callers, into the lists of links to disconnect). The key material is the one
// thing a record owns: the private-key blob (from the crypto module, freed with
// delete[]) and the crypto key handle. Whoever takes the key fields over clears
// them in the record it took them from, so that they are released exactly once
// (QDServer::ReleaseKeyMaterial).
struct ClientRecord {
  u32 login_state = 0;        // 0 not logged in, 1 logged in
  i32 idle_ms = 0;            // time since a send to the link last completed
  u32 private_key_length = 0; // length of private_key
  u8* private_key = nullptr;  // key-exchange private key blob, owned
  u32 key_handle = 0;         // crypto key handle of the key exchange, 0 = none
  u32 link = 0;               // transport link handle
  char peer_address[48] = {}; // peer IP address text (IPv4 or IPv6), zero-terminated
  u16 peer_port = 0;          // peer port, 0 when the peer text names none
  UserBlock user = {};        // filled by the login
  // Monotonic milliseconds (plat clock) by which the link must have logged in;
  // the sweep drops a link still at login state 0 after it. 0 = no deadline.
  u64 login_deadline_ms = 0;
  u32 login_failures = 0;     // failed logins on this link; MaxLoginFailures drops it

  ClientRecord() = default;
  explicit ClientRecord(u32 link_in) : link(link_in) {}
  // Takes the address and the port of a peer text "address:port" (the address
  // at most 47 characters).
  ClientRecord(u32 link_in, const char* peer) : link(link_in) {
    SetPeer(peer);
    peer_port = PeerPortOf(peer);
  }

  // The port after the last colon of a peer text ("a.b.c.d:port"), 0 when there
  // is none or it is not a port number.
  static u16 PeerPortOf(const char* peer) {
    if (peer == nullptr) return 0;
    const char* colon = std::strrchr(peer, ':');
    if (colon == nullptr || colon[1] == '\0') return 0;
    u32 port = 0;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9') return 0;
      port = port * 10 + static_cast<u32>(*p - '0');
      if (port > 0xFFFF) return 0;
    }
    return static_cast<u16>(port);
  }

  // The address part of "address:port": everything before the last colon, so
  // that an IPv6 address ("::1:5000", "2001:db8::7:443") keeps its own colons.
  void SetPeer(const char* peer) {
    std::memset(peer_address, 0, sizeof(peer_address));
    if (peer == nullptr) return;
    const char* colon = PeerPortOf(peer) != 0 ? std::strrchr(peer, ':') : nullptr;
    size_t n = colon != nullptr ? static_cast<size_t>(colon - peer) : std::strlen(peer);
    n = std::min(n, sizeof(peer_address) - 1);
    std::memcpy(peer_address, peer, n);
  }
  // Forgets the key fields without releasing them (they were handed on).
  void ClearKeyFields() {
    private_key_length = 0;
    private_key = nullptr;
    key_handle = 0;
  }
};

// A storage talker session opened for a link; talker_id < 0 = no talker.
struct TalkerLinkEntry {
  i32 talker_id = -1;
  u32 link = 0;
};
