// The table of 32-bit tokens that stand for in-process objects wherever a handle,
// a callback value or an event value crosses a link. A token means something only
// to the owner and the type it was issued for; nothing read from a link is ever
// turned into a pointer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {

// TokenTable<T> maps tokens to objects of type T, each issued for one owner (a
// link id, a server) and one type (the kind of object, e.g. a registry type).
//
// Ownership: the table holds a copy of T for every live token and hands copies
// out. With T = std::shared_ptr<X> (preferred) a Lookup keeps the object alive
// while the caller uses it, even if another thread releases the token meanwhile;
// Release and ReleaseAllOf give the table's copy back so the caller can close the
// object. With a raw pointer T the table owns nothing: the caller must make sure
// the object outlives every use of a looked-up pointer (release on the thread
// that uses it, then close).
//
// Tokens: never 0; issued from a counter that starts at a random value (or at a
// given one) and steps by one, so they carry nothing of the object's address; a
// live token is never issued again (wrap-around skips live tokens), and a released
// token comes back only after the other 2^32 - 2 values. Thread-safe: every
// operation takes the table's mutex.
template <typename T>
class TokenTable {
 public:
  using Token = std::uint32_t;
  using Owner = std::uint64_t;
  using Type = std::uint32_t;

  struct Entry {
    Token token;
    Type type;
    T object;
  };

  // first_token: where the counter starts (0 = a random start); max_live: how
  // many tokens may be live at once, Issue fails beyond it.
  explicit TokenTable(Token first_token = 0, std::size_t max_live = std::size_t{1} << 24)
      : next_(first_token != 0 ? first_token : RandomStart()), max_live_(max_live) {}
  TokenTable(const TokenTable&) = delete;
  TokenTable& operator=(const TokenTable&) = delete;

  // A new token for the object, owned by owner with the given type; 0 when the
  // table is full.
  Token Issue(Owner owner, Type type, T object) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= max_live_ || entries_.size() >= kMaxTokens) return 0;
    for (;;) {
      const Token token = next_++;
      if (token == 0 || entries_.count(token) != 0) continue;
      entries_.emplace(token, Slot{owner, type, std::move(object)});
      return token;
    }
  }

  // The object of a live token issued to this owner with this type; nothing for an
  // unknown or released token, another owner's token or a token of another type.
  std::optional<T> Lookup(Token token, Owner owner, Type type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end() || it->second.owner != owner || it->second.type != type) return std::nullopt;
    return it->second.object;
  }

  // Ends a token of this owner (of any type / of that type) and gives its object
  // back; nothing when the token is unknown or not the owner's.
  std::optional<T> Release(Token token, Owner owner) { return ReleaseIf(token, owner, nullptr); }
  std::optional<T> Release(Token token, Owner owner, Type type) { return ReleaseIf(token, owner, &type); }

  // Ends every token of the owner and gives their entries back (ascending token
  // order) so that the caller can close the objects.
  std::vector<Entry> ReleaseAllOf(Owner owner) {
    std::vector<Entry> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.owner == owner) {
          released.push_back(Entry{it->first, it->second.type, std::move(it->second.object)});
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::sort(released.begin(), released.end(), [](const Entry& a, const Entry& b) { return a.token < b.token; });
    return released;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  // Moves the counter, so that tests can bring it round to live tokens.
  void SetNextTokenForTesting(Token next) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = next;
  }

  std::size_t CountOf(Owner owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& [token, slot] : entries_) n += slot.owner == owner ? 1 : 0;
    return n;
  }

 private:
  struct Slot {
    Owner owner;
    Type type;
    T object;
  };
  static constexpr std::size_t kMaxTokens = 0xFFFFFFFEu;  // every value but 0

  static Token RandomStart() {
    Token start = 0;
    try {
      std::random_device device;
      start = static_cast<Token>(device());
    } catch (...) {  // no entropy source: the clock is good enough for a start value
      start = static_cast<Token>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return start != 0 ? start : 1;
  }

  std::optional<T> ReleaseIf(Token token, Owner owner, const Type* type) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end() || it->second.owner != owner || (type != nullptr && it->second.type != *type)) {
      return std::nullopt;
    }
    std::optional<T> object(std::move(it->second.object));
    entries_.erase(it);
    return object;
  }

  mutable std::mutex mutex_;
  Token next_;                                // guarded by mutex_
  std::unordered_map<Token, Slot> entries_;   // guarded by mutex_
  const std::size_t max_live_;
};

}  // namespace plat
