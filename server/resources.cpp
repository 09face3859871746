#include "server/resources.h"

namespace qorpmres {

namespace {

constexpr int kIdCancel = 2;

// 186 x 52 dialog units: the bar across the top, Cancel centred below it.
const RES_DIALOG_ITEM kUpdateItems[] = {
    {RES_PROGRESS, kUpdateProgressBar, L"", 7, 7, 172, 14, 0},
    {RES_PUSHBUTTON, kIdCancel, L"Cancel", 68, 29, 50, 16, RES_TABSTOP},
};

const RES_DIALOG kDialogs[] = {
    {kUpdateDialog, L"Updating...", 186, 52, 0, sizeof(kUpdateItems) / sizeof(kUpdateItems[0]),
     kUpdateItems},
};

const RES_DIRECTORY kDirectory = {
    RES_DIRECTORY_MAGIC,
    RES_DIRECTORY_VERSION,
    0,
    nullptr,
    sizeof(kDialogs) / sizeof(kDialogs[0]),
    kDialogs,
    0,
    nullptr,
};

}  // namespace

const RES_DIALOG* FindDialog(UINT id) {
    for (UINT i = 0; i < kDirectory.dialogCount; ++i)
        if (kDirectory.dialogs[i].id == id) return &kDirectory.dialogs[i];
    return nullptr;
}

}  // namespace qorpmres
