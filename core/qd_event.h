// QD_Event: an event object, named (shared by the processes of one user) or
// unnamed. Its users signal and wait on the handle through the kernel layer.
#pragma once

#include "core/qd_types.h"
#include "platform/kernel_objects.h"

class QD_Event {
 public:
  // Creates the event; with a name that exists already the existing event is
  // opened. `security` is accepted and ignored. The handle stays null when
  // creation fails.
  QD_Event(BOOL initial_state, BOOL manual_reset, const char* name = nullptr,
           const void* security = nullptr);
  virtual ~QD_Event();  // closes the handle

  QD_Event(const QD_Event&) = delete;
  QD_Event& operator=(const QD_Event&) = delete;

  // The event; valid for the object's lifetime.
  const plat::Handle& handle() const { return event_; }

 private:
  plat::Handle event_;
};
