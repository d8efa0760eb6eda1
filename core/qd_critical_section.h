// QD_CriticalSection: a recursive in-process lock used as a base by the classes
// that say what it guards (the open-handle registry, the AVI reader, the talker).
#pragma once

#include <mutex>

class QD_CriticalSection {
 public:
  QD_CriticalSection() = default;
  virtual ~QD_CriticalSection() = default;

  QD_CriticalSection(const QD_CriticalSection&) = delete;
  QD_CriticalSection& operator=(const QD_CriticalSection&) = delete;

  // Enters the section, waiting as long as it takes; recursive for its owner.
  void Lock() { section_.lock(); }
  void Unlock() { section_.unlock(); }

 private:
  std::recursive_mutex section_;
};
