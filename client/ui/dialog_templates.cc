// The lookup of the dialog templates kept in resources/dialog_templates.inc.
#include "client/ui/dialog_templates.h"

namespace {
#include "resources/dialog_templates.inc"
}  // namespace

const DlgTemplate* FindDialogTemplate(int id) {
  for (const DlgTemplate& t : kDialogTemplates)
    if (t.id == id) return &t;
  return nullptr;
}
