// The log viewers as the log commands reach them: the dialog layer installs its
// entry points here when it is part of the program; without it no viewer can be
// made and the viewer commands answer their failure.
#pragma once

#include "core/qd_types.h"

struct NetLogViewerHooks {
  // Runs the modal viewer on the parent window; true when it has run.
  bool (*run_modal)(void* parent, int kind, u32 folder_choice);
  // Makes and shows a modeless viewer; null when its creation fails.
  void* (*create_child)(void* parent, int kind, u32 folder_choice);
  // Destroys a modeless viewer made by create_child (anything else is left alone).
  void (*destroy_child)(void* viewer);
};

// The hooks must stay valid for the life of the process (null: none).
void SetNetLogViewerHooks(const NetLogViewerHooks* hooks);
const NetLogViewerHooks* GetNetLogViewerHooks();
