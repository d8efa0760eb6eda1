// EventText: the text type of an event's stamps and time name. Up to 22
// characters (every 17-digit stamp) live in the object itself, so that loading
// an item from a record allocates nothing for them; longer texts go to the heap.
// It reads and compares like a std::string and converts to one.
#pragma once

#include <compare>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/qd_types.h"

// A value: copying copies the text; a moved-from text is empty. 32 bytes.
class EventText {
 public:
  static constexpr std::size_t npos = std::string::npos;
  static constexpr std::size_t kInlineChars = 22;

  EventText() = default;
  EventText(std::string_view text) : EventText() { assign(text); }  // NOLINT: reads like a std::string
  EventText(const std::string& text) : EventText(std::string_view(text)) {}  // NOLINT
  EventText(const char* text) : EventText(std::string_view(text)) {}  // NOLINT
  EventText(const EventText& other) : EventText(other.view()) {}
  EventText(EventText&& other) noexcept { TakeFrom(other); }
  EventText& operator=(const EventText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  EventText& operator=(EventText&& other) noexcept {
    if (this != &other) TakeFrom(other);
    return *this;
  }
  EventText& operator=(std::string_view text) { return assign(text); }
  EventText& operator=(const std::string& text) { return assign(std::string_view(text)); }
  EventText& operator=(const char* text) { return assign(std::string_view(text)); }

  // The text may lie inside this object's own storage.
  EventText& assign(std::string_view text) {
    if (text.size() > kInlineChars) return AssignLong(text);
    std::memmove(buf_, text.data(), text.size());  // memmove: the text may be this object's own
    buf_[text.size()] = '\0';
    size_ = static_cast<u8>(text.size());
    long_.reset();
    return *this;
  }
  // As std::string's: the first n characters of text (not the text from n on).
  EventText& assign(const char* text, std::size_t n) { return assign(std::string_view(text, n)); }
  EventText& assign(const EventText& other, std::size_t pos, std::size_t n = npos) {
    return assign(other.view().substr(pos, n));
  }
  EventText& append(std::string_view text) {
    if (long_ || size_ + text.size() > kInlineChars) return AppendLong(text);
    std::memmove(buf_ + size_, text.data(), text.size());
    size_ = static_cast<u8>(size_ + text.size());
    buf_[size_] = '\0';
    return *this;
  }
  EventText& operator+=(std::string_view text) { return append(text); }
  EventText& operator+=(char c) { return append(std::string_view(&c, 1)); }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void clear() {
    long_.reset();
    size_ = 0;
    buf_[0] = '\0';
  }
  void resize(std::size_t n, char fill = '\0');

  bool empty() const { return size() == 0; }
  std::size_t size() const { return long_ ? long_->size() : size_; }
  std::size_t length() const { return size(); }
  const char* c_str() const { return long_ ? long_->c_str() : buf_; }
  const char* data() const { return c_str(); }
  const char* begin() const { return c_str(); }
  const char* end() const { return c_str() + size(); }
  char operator[](std::size_t i) const { return c_str()[i]; }
  char front() const { return c_str()[0]; }
  char back() const { return c_str()[size() - 1]; }

  std::string_view view() const { return std::string_view(c_str(), size()); }
  operator std::string_view() const { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::string substr(std::size_t pos = 0, std::size_t n = npos) const { return std::string(view().substr(pos, n)); }
  std::size_t find(std::string_view text, std::size_t pos = 0) const { return view().find(text, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t rfind(std::string_view text, std::size_t pos = npos) const { return view().rfind(text, pos); }
  std::size_t rfind(char c, std::size_t pos = npos) const { return view().rfind(c, pos); }
  int compare(std::string_view text) const { return view().compare(text); }
  int compare(std::size_t pos, std::size_t n, std::string_view text) const { return view().compare(pos, n, text); }

  friend bool operator==(const EventText& a, const EventText& b) { return a.view() == b.view(); }
  friend bool operator==(const EventText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const EventText& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator==(const EventText& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const EventText& a, const EventText& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const EventText& a, std::string_view b) { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const EventText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const EventText& a, const char* b) {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const EventText& a, const EventText& b) { return a.str().append(b.view()); }
  friend std::string operator+(const EventText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const EventText& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const EventText& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const EventText& a, char b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const EventText& b) { return a + std::string(b.view()); }
  friend std::string operator+(std::string&& a, const EventText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const char* a, const EventText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const EventText& t) { return out << t.view(); }

 private:
  EventText& AssignLong(std::string_view text);
  EventText& AppendLong(std::string_view text);
  void TakeFrom(EventText& other) noexcept {
    long_ = std::move(other.long_);
    size_ = other.size_;
    std::memcpy(buf_, other.buf_, sizeof(buf_));
    other.size_ = 0;
    other.buf_[0] = '\0';
  }

  std::unique_ptr<std::string> long_;  // the text when longer than kInlineChars, else null
  char buf_[kInlineChars + 1] = {};    // the text and its terminator when long_ is null
  u8 size_ = 0;                        // its length then
};
static_assert(sizeof(EventText) == 32);
