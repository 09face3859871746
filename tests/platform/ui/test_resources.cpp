// Dialogs and strings the toolkit's tests build windows from.
#include "platform/win/resource.h"

namespace {

// Holds dialog templates and strings as constant tables, reached from outside through the exported
// function at the end. kDirectory points to the strings and to kDialogs, whose entries point to
// their item tables. The tests look up controls, pages and captions by these numbers, so an id
// changed here must change there too.
constexpr int kLabel = 10, kEdit = 11, kCheck = 12, kRadioA = 13, kRadioB = 14, kBar = 15,
              kPress = 16, kOther = 17;

// RES_GROUP starts a group at A and the next one at "Other group", so A and B form one radio
// group.
const RES_DIALOG_ITEM kMainItems[] = {
    {RES_STATIC, kLabel, L"Label", 7, 7, 100, 8, RES_NOWRAP},
    {RES_EDIT, kEdit, L"start", 7, 20, 100, 12, RES_TABSTOP},
    {RES_CHECKBOX, kCheck, L"Check", 7, 36, 60, 10, RES_TABSTOP},
    {RES_RADIOBUTTON, kRadioA, L"A", 7, 50, 30, 10, RES_TABSTOP | RES_GROUP | RES_CHECKED},
    {RES_RADIOBUTTON, kRadioB, L"B", 40, 50, 30, 10, 0},
    {RES_CHECKBOX, kOther, L"Other group", 80, 50, 60, 10, RES_GROUP},
    {RES_PROGRESS, kBar, L"", 7, 64, 186, 10, 0},
    {RES_PUSHBUTTON, kPress, L"Press", 7, 80, 50, 14, RES_TABSTOP},
    {RES_DEFPUSHBUTTON, 1, L"OK", 89, 80, 50, 14, RES_TABSTOP},
    {RES_PUSHBUTTON, 2, L"Cancel", 143, 80, 50, 14, RES_TABSTOP},
};

const RES_DIALOG_ITEM kNoDefaultItems[] = {
    {RES_STATIC, kLabel, L"No buttons but Cancel", 7, 7, 100, 8, 0},
    {RES_PUSHBUTTON, 2, L"Cancel", 7, 20, 50, 14, 0},  // nothing has the focus
};

// Shared by templates 200 to 202, so control ids repeat from page to page.
const RES_DIALOG_ITEM kPageItems[] = {
    {RES_STATIC, kLabel, L"Page", 7, 7, 100, 8, 0},
    {RES_EDIT, kEdit, L"", 7, 20, 100, 12, RES_TABSTOP},
    {RES_CHECKBOX, kCheck, L"Check", 7, 36, 60, 10, RES_TABSTOP},
};

const RES_DIALOG_ITEM kBigPageItems[] = {
    {RES_STATIC, kLabel, L"Big page", 7, 7, 100, 8, 0},
};

// Some item counts are written by hand and must be kept equal to the length of their table. The
// width of 250 in template 203 is the one the sheet test measures against.
const RES_DIALOG kDialogs[] = {
    {100, L"Main", 200, 100, 0, sizeof(kMainItems) / sizeof(kMainItems[0]), kMainItems},
    {101, L"No default", 120, 40, 0, 2, kNoDefaultItems},
    {200, L"", 150, 60, RES_CHILD, 3, kPageItems},
    {201, L"", 150, 60, RES_CHILD, 3, kPageItems},
    {202, L"", 150, 60, RES_CHILD, 3, kPageItems},
    {203, L"", 250, 90, RES_CHILD, 1, kBigPageItems},
};

const RES_STRING kStrings[] = {
    {1, L"Wizard caption"},
    {2, L"Page caption"},
};

// The 2 is the number of entries in kStrings and has to grow with it.
const RES_DIRECTORY kDirectory = {RES_DIRECTORY_MAGIC,
                                  RES_DIRECTORY_VERSION,
                                  2,
                                  kStrings,
                                  sizeof(kDialogs) / sizeof(kDialogs[0]),
                                  kDialogs,
                                  0,
                                  nullptr};

}  // namespace

// C linkage and default visibility keep the name plain and exported, so a loader can look it up.
extern "C" __attribute__((visibility("default"))) const RES_DIRECTORY* QorResourceDirectory() {
    return &kDirectory;
}
