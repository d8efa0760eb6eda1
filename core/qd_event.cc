// QD_Event over the kernel layer's events.
#include "core/qd_event.h"

QD_Event::QD_Event(BOOL initial_state, BOOL manual_reset, const char* name, const void* /*security*/)
    : event_(plat::CreateEvent(manual_reset != FALSE, initial_state != FALSE, name)) {}

QD_Event::~QD_Event() { event_.Close(); }
