// The server's own resources: the update dialog's template and texts.
#pragma once

#include "platform/win/resource.h"

namespace qorpmres {

constexpr UINT kUpdateDialog = 102;      // "Updating...": progress bar and Cancel
constexpr int kUpdateProgressBar = 202;  // the update dialog's progress bar

// The dialog template with that id in the server's own table (plain data that lives as long
// as the process), or null.
const RES_DIALOG* FindDialog(UINT id);

}  // namespace qorpmres
