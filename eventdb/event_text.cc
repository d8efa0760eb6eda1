// EventText's texts longer than its own storage.
#include "eventdb/event_text.h"

EventText& EventText::AssignLong(std::string_view text) {
  if (long_) {
    long_->assign(text.data(), text.size());  // std::string handles a text of its own
  } else {
    long_ = std::make_unique<std::string>(text);
  }
  size_ = 0;
  buf_[0] = '\0';
  return *this;
}

EventText& EventText::AppendLong(std::string_view text) {
  std::string joined(view());
  joined.append(text);
  return assign(joined);
}

void EventText::resize(std::size_t n, char fill) {
  std::string text(view());
  text.resize(n, fill);
  assign(text);
}
