// The resources of the merge engine and its wizard. Texts are English; a translation is a
// copy of this module in a language folder beside libcorvasin.so.
//
// Labels of the report are padded to 50 characters there, so they stay shorter. Formats take
// the arguments their users pass: "%s" a text, "%d"/"%ld" a number.
#include "libs/corvasinres/resource_ids.h"
#include "platform/win/resource.h"

namespace {

// A static control's id when no code refers to it.
constexpr int kNoId = -1;
// Sheet and dialog buttons.
constexpr int kCancel = 2;

// Each row is an id and its text; the row count is taken from the array, so a new row needs no
// other change. Ids of strings, controls and dialogs are separate sets: 5008 is a string here, an
// edit field on the catalog page and a dialog. A translation must keep the placeholders and their
// order, except in 5049, whose numbered inserts (%1!ld!, %3) may be moved. File filters are pairs
// of label and pattern split by "|" and closed by "||". Texts 5010, 5011 and 5127 continue a text
// put before them, and 5036 to 5038 keep a trailing blank so that they can be joined.
const RES_STRING kStrings[] = {
    // Paths and file details (report header, wizard pages, file dialog titles).
    {5003, L"Source database"},
    {5004, L"Destination database"},
    {5005, L"Catalog databases (*.mdb)|*.mdb|All files (*.*)|*.*||"},
    {5006, L"%s bytes"},
    {5007, L"%s KB (%s bytes)"},
    {5008, L"%s MB (%s bytes)"},
    {5009, L"%s GB (%s bytes)"},
    {5010, L"\n\nis also the destination database. Choose another source database."},
    {5011, L"\n\nis also the source database. Choose another destination database."},
    {5014, L"File size"},
    {5015, L"Last modified"},
    // Status dialog rows.
    {5016, L"Source"},
    {5017, L"Destination"},
    // Report: table header, cancel line, errors.
    {5018, L"Table"},
    {5020, L"Destination catalog database"},
    {5021, L"The merge was cancelled."},
    {5023, L"The database cannot be opened or is not a valid database."},
    {5024, L"The destination catalog database cannot be opened or is not a valid database."},
    {5025, L"The source catalog database\n%s\nholds tables that are not valid. %s"},
    {5026, L"The destination catalog database\n%s\nholds tables that are not valid. %s"},
    {5027, L"Merge of catalog databases"},
    // Table kinds.
    {5028, L"Components"},
    {5029, L"Pin lists"},
    {5030, L"Cable wire conductors"},
    {5031, L"List-box definitions"},
    {5032, L"Table kind"},
    // Merge methods and keep-flags (report header).
    {5034, L"Existing records are kept; new records are added."},
    {5035, L"Existing records are overwritten; new records are added."},
    {5036, L"User fields are kept. "},
    {5037, L"Text values are kept. "},
    {5038, L"Web links are kept. "},
    {5039, L"Elapsed time"},
    {5040, L"Record %ld and record %ld have the same key in table %s; the first one is kept."},
    {5041, L"Map file"},
    {5043, L"The source database cannot be opened."},
    {5044, L"The destination database cannot be opened."},
    {5045, L"Field types or sizes do not match: %s"},
    // Status captions, folder chooser, wizard.
    {5047, L"Merging PLC databases"},
    {5048, L"Choose a folder"},
    {5049, L"Record %1!ld! of %2!ld! in table %3 could not be copied: %4"},
    {5050, L"The file does not exist."},
    {5051, L"Merge of PLC databases"},
    {5052, L"Database Merge Wizard"},
    {5053, L"PLC styles"},
    {5054, L"Merging catalog databases"},
    {5055, L"PLC databases (*.mdb)|*.mdb|All files (*.*)|*.*||"},
    {5056, L"The source PLC database cannot be opened or is not a valid database."},
    {5057, L"A field of the source table cannot be read."},
    {5058, L"A field of the destination table cannot be read."},
    {5059, L"The column %s of the destination table cannot be changed."},
    {5060, L"The destination PLC database cannot be opened or is not a valid database."},
    {5061, L"Footprint databases (*.mdb)|*.mdb|All files (*.*)|*.*||"},
    {5062, L"The source PLC database\n%s\nholds tables that are not valid. %s"},
    {5063, L"The destination PLC database\n%s\nholds tables that are not valid. %s"},
    {5064, L"The source footprint database cannot be opened or is not a valid database."},
    // Report: block summary.
    {5065, L"Tables in the source"},
    {5066, L"Tables in the destination"},
    {5067, L"Tables skipped"},
    {5069, L"Tables created"},
    {5070, L"Tables that failed"},
    {5071, L"Tables in the destination after the merge"},
    {5072, L"Records in the source"},
    {5073, L"Records in the destination"},
    {5074, L"Records skipped"},
    {5075, L"Records updated"},
    {5076, L"Records added"},
    {5077, L"Records that failed"},
    {5078, L"Records in the destination after the merge"},
    // Report: table summary.
    {5079, L"Records in the source table"},
    {5080, L"Records in the destination table"},
    {5081, L"Records in the destination table after the merge"},
    {5082, L"Error"},
    {5083, L"Line without a key and a value (key=value): %s"},
    {5084, L"Message"},
    {5085, L"Entry given before; the first one stays: %s"},
    {5086, L"Line not expected here: %s"},
    {5088, L"The merge is finished. The reports are"},
    {5089, L"The destination database is read-only. Choose a database that can be written to."},
    {5090, L"Warning"},
    {5091, L"Note"},
    {5092, L"%s into %s"},
    {5093, L"The destination footprint database cannot be opened or is not a valid database."},
    {5094, L"The source footprint database\n%s\nholds tables that are not valid. %s"},
    {5095, L"The destination footprint database\n%s\nholds tables that are not valid. %s"},
    {5096, L"PLC manufacturers"},
    {5097, L"PLC data"},
    {5098, L"PLC modules"},
    {5099, L"Merging footprint databases"},
    {5100, L"Merge of footprint databases"},
    {5101, L"Footprints"},
    // Panel drawings.
    {5102, L"The source folder and the folders below it hold no drawings (*.dwg)."},
    {5103, L"Source folder"},
    {5104, L"Destination folder"},
    {5105, L"Copying panel drawings"},
    {5106, L"Folder"},
    {5107, L"File"},
    {5108, L"The file name must end in \".mdb\"."},
    {5109,
     L"The destination folder holds drawings that are read-only. They are listed in the "
     L"report beside the destination folder."},
    {5110, L"Copy of panel drawing folders"},
    {5111, L"Existing drawings are kept; new drawings are added."},
    {5112, L"Existing drawings are overwritten; new drawings are added."},
    {5113, L"Merge finished"},
    {5114, L"The tables are listed in the report beside the destination database."},
    // Report: folder summaries.
    {5115, L"Folders already in the destination"},
    {5116, L"Folders created"},
    {5117, L"Folders in the source"},
    {5118, L"Folders in the destination"},
    {5119, L"Folders in the destination after the copy"},
    {5120, L"Files in the destination after the copy"},
    {5121, L"Files in the destination"},
    {5122, L"Files in the source"},
    {5123, L"Files overwritten"},
    {5124, L"Files added"},
    {5125, L"Files kept"},
    {5126, L"Files that could not be copied"},
    {5127, L"\n\nis also the source folder. Choose another destination folder."},
    {5128, L"Terminal properties"},
    {5129, L"Manufacturer aliases"},
    {5130, L"A Memo column of the source goes into the Text column %s."},
    {5131, L"Cross-reference graphics"},
    {5132, L"Family descriptions"},
    {5134, L"The destination folder is the source folder or lies inside it; nothing was copied: %s"},
    {5135, L"The source and the destination are the same file; nothing was merged: %s"},
    {5136, L"Expanding pin lists"},
    {5150,
     L"The destination table %s is not fit for its kind (its lines in the destination's validation say why); "
     L"nothing was merged into it."},
    {5151,
     L"The destination table %s holds another kind of table than the source's; nothing was merged into it."},
    {5160,
     L"The destination cannot be written (the file or its folder is read-only); nothing was merged: %s"},
    {5161, L"The source is an empty file, not a database; nothing was merged: %s"},
    {5162, L"This is not a readable database; nothing was merged: %s"},
    {5164, L"The manufacturer is not in this database; nothing was removed: %s"},
    {5163, L"The disk is full; the merge stopped and the rows of the table in work were not kept: %s"},
    {58112, L"Destination PLC database"},
    {58113, L"Destination footprint database"},
};

// The status dialog: two database rows, then a table row and a record row, each with its
// caption, its text, its counter and its bar. Cancel takes no focus, so Enter never presses
// it; Escape and a click do.
const RES_DIALOG_ITEM kStatusItems[] = {
    {RES_STATIC, 5025, L"Source:", 7, 7, 266, 9, RES_NOWRAP},
    {RES_STATIC, 5026, L"Destination:", 7, 18, 266, 9, RES_NOWRAP},
    {RES_STATIC, 5027, L"Table:", 7, 36, 40, 9, RES_NOWRAP},
    {RES_STATIC, 5029, L"", 48, 36, 170, 9, RES_NOWRAP},
    {RES_STATIC, 5031, L"", 220, 36, 53, 9, RES_NOWRAP | RES_RIGHT},
    {RES_PROGRESS, 5023, L"", 7, 47, 266, 10, 0},
    {RES_STATIC, 5028, L"Record:", 7, 64, 40, 9, RES_NOWRAP},
    {RES_STATIC, 5030, L"", 48, 64, 170, 9, RES_NOWRAP},
    {RES_STATIC, 5032, L"", 220, 64, 53, 9, RES_NOWRAP | RES_RIGHT},
    {RES_PROGRESS, 5024, L"", 7, 75, 266, 10, 0},
    {RES_PUSHBUTTON, kCancel, L"Cancel", 115, 93, 50, 14, 0},
};

// Wizard pages: 300 x 150 dialog units each.
const RES_DIALOG_ITEM kSelectionItems[] = {
    {RES_ICON, kNoId, L"202", 7, 7, 21, 21, 0},
    {RES_STATIC, kNoId,
     L"This wizard merges catalog, PLC and footprint databases into your own and copies "
     L"folders of panel drawings. Choose what to merge:",
     36, 7, 257, 26, 0},
    {RES_CHECKBOX, 5103, L"&PLC database", 36, 42, 200, 12, RES_TABSTOP | RES_GROUP},
    {RES_CHECKBOX, 5104, L"&Catalog database", 36, 58, 200, 12, RES_TABSTOP},
    {RES_CHECKBOX, 5105, L"&Footprint database", 36, 74, 200, 12, RES_TABSTOP},
    {RES_CHECKBOX, 5106, L"Panel &drawings", 36, 90, 200, 12, RES_TABSTOP},
    {RES_STATIC, kNoId, L"Each choice adds one page to the wizard.", 36, 112, 257, 9, 0},
};

// The order of the rows matters, as in a Windows dialog: the "&" letter of a label leads to the
// control after it, so each label stands directly before its edit field. RES_GROUP on "Keep them"
// opens the radio group and RES_GROUP on the first check box ends it, which keeps the two radio
// buttons exclusive. Margins are 7 units: the Browse buttons end at 243 + 50 = 293 of 300, and the
// box ends at 70 + 73 = 143 of 150.
const RES_DIALOG_ITEM kCatalogItems[] = {
    {RES_STATIC, kNoId, L"&Source catalog database:", 7, 7, 286, 9, 0},
    {RES_EDIT, 5001, L"", 7, 18, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5002, L"Browse...", 243, 17, 50, 14, RES_TABSTOP},
    {RES_STATIC, kNoId, L"&Destination catalog database:", 7, 38, 286, 9, 0},
    {RES_EDIT, 5008, L"", 7, 49, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5009, L"Browse...", 243, 48, 50, 14, RES_TABSTOP},
    {RES_GROUPBOX, kNoId, L"Records that are already in the destination", 7, 70, 286, 73, 0},
    {RES_RADIOBUTTON, 5014, L"&Keep them", 15, 83, 130, 12, RES_TABSTOP | RES_GROUP},
    {RES_RADIOBUTTON, 5015, L"&Overwrite them", 15, 97, 130, 12, 0},
    {RES_CHECKBOX, 5016, L"Keep &user fields", 150, 83, 135, 12, RES_TABSTOP | RES_GROUP},
    {RES_CHECKBOX, 5017, L"Keep &text values", 150, 97, 135, 12, RES_TABSTOP},
    {RES_CHECKBOX, 5018, L"Keep &web links", 150, 111, 135, 12, RES_TABSTOP},
};

// The catalog page's layout without the three check boxes, so the box is 45 units high instead of
// 73 and ends at 70 + 45 = 115, below the last radio button at 97 + 12 = 109. No control follows
// the radio buttons, so the end of the list closes their group; a control added after them needs
// RES_GROUP of its own. The control ids differ from those of the other pages, so an id names one
// field across the whole wizard.
const RES_DIALOG_ITEM kPlcItems[] = {
    {RES_STATIC, kNoId, L"&Source PLC database:", 7, 7, 286, 9, 0},
    {RES_EDIT, 5065, L"", 7, 18, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5066, L"Browse...", 243, 17, 50, 14, RES_TABSTOP},
    {RES_STATIC, kNoId, L"&Destination PLC database:", 7, 38, 286, 9, 0},
    {RES_EDIT, 5069, L"", 7, 49, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5070, L"Browse...", 243, 48, 50, 14, RES_TABSTOP},
    {RES_GROUPBOX, kNoId, L"Records that are already in the destination", 7, 70, 286, 45, 0},
    {RES_RADIOBUTTON, 5072, L"&Keep them", 15, 83, 130, 12, RES_TABSTOP | RES_GROUP},
    {RES_RADIOBUTTON, 5073, L"&Overwrite them", 15, 97, 130, 12, 0},
};

// Matches the PLC page row by row in type, position and flags; only the labels and ids differ, so
// a layout change belongs in both. The ids keep the same distances from the source field too:
// Browse is 1 above it, the destination field 4, its Browse button 5 and the radio buttons 7 and
// 8. From 5078 that gives 5079, 5082, 5083, 5085 and 5086, as 5065 gives 5066, 5069, 5070, 5072
// and 5073 on the PLC page.
const RES_DIALOG_ITEM kFootprintItems[] = {
    {RES_STATIC, kNoId, L"&Source footprint database:", 7, 7, 286, 9, 0},
    {RES_EDIT, 5078, L"", 7, 18, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5079, L"Browse...", 243, 17, 50, 14, RES_TABSTOP},
    {RES_STATIC, kNoId, L"&Destination footprint database:", 7, 38, 286, 9, 0},
    {RES_EDIT, 5082, L"", 7, 49, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5083, L"Browse...", 243, 48, 50, 14, RES_TABSTOP},
    {RES_GROUPBOX, kNoId, L"Records that are already in the destination", 7, 70, 286, 45, 0},
    {RES_RADIOBUTTON, 5085, L"&Keep them", 15, 83, 130, 12, RES_TABSTOP | RES_GROUP},
    {RES_RADIOBUTTON, 5086, L"&Overwrite them", 15, 97, 130, 12, 0},
};

// Has the PLC page's layout, but its two fields take folders and its radio buttons speak of
// drawings instead of records. The ids do not follow the distances of the PLC and footprint pages,
// so they cannot be worked out from the source field: the source's Browse button is 5114 and the
// destination's 5113, the reverse of their order on the page, and "Overwrite them" is 5111 while
// "Keep them" is 5098.
const RES_DIALOG_ITEM kPanelItems[] = {
    {RES_STATIC, kNoId, L"&Source folder of panel drawings:", 7, 7, 286, 9, 0},
    {RES_EDIT, 5091, L"", 7, 18, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5114, L"Browse...", 243, 17, 50, 14, RES_TABSTOP},
    {RES_STATIC, kNoId, L"&Destination folder:", 7, 38, 286, 9, 0},
    {RES_EDIT, 5095, L"", 7, 49, 230, 13, RES_TABSTOP | RES_GROUP},
    {RES_PUSHBUTTON, 5113, L"Browse...", 243, 48, 50, 14, RES_TABSTOP},
    {RES_GROUPBOX, kNoId, L"Drawings that are already in the destination", 7, 70, 286, 45, 0},
    {RES_RADIOBUTTON, 5098, L"&Keep them", 15, 83, 130, 12, RES_TABSTOP | RES_GROUP},
    {RES_RADIOBUTTON, 5111, L"&Overwrite them", 15, 97, 130, 12, 0},
};

// Expands to two initializers, the number of items and the pointer to the first, for two
// neighbouring fields of RES_DIALOG: ITEMS(kPlcItems) becomes 9, kPlcItems. It must stay without
// outer parentheses, since these would turn the comma into an operator and leave one value. The
// argument has to be the array itself; with a pointer, sizeof would measure the pointer and the
// count would be wrong.
#define ITEMS(list) sizeof(list) / sizeof(list[0]), list

// Each row holds the id, title, width, height, style and items of one dialog. The five wizard
// pages are RES_CHILD, since they sit inside the wizard's window, and share one size, so that a
// page fits wherever another does. The status dialog stands alone with style 0. Its 280 x 114
// units follow from its items: the bars end at 7 + 266 = 273, and Cancel ends at 93 + 14 = 107,
// which leaves a margin of 7 on both sides; 115 + 50 + 115 = 280 centres the button.
const RES_DIALOG kDialogs[] = {
    {corvasinres::kDialogPlcPage, L"Database Merge Wizard", 300, 150, RES_CHILD, ITEMS(kPlcItems)},
    {corvasinres::kDialogStatus, L"Merging databases", 280, 114, 0, ITEMS(kStatusItems)},
    {corvasinres::kDialogCatalogPage, L"Database Merge Wizard", 300, 150, RES_CHILD,
     ITEMS(kCatalogItems)},
    {corvasinres::kDialogFootprintPage, L"Database Merge Wizard", 300, 150, RES_CHILD,
     ITEMS(kFootprintItems)},
    {corvasinres::kDialogPanelPage, L"Database Merge Wizard", 300, 150, RES_CHILD, ITEMS(kPanelItems)},
    {corvasinres::kDialogSelectionPage, L"Database Merge Wizard", 300, 150, RES_CHILD,
     ITEMS(kSelectionItems)},
};

// Two database cylinders with an arrow from the left one into the right one.
const char* const kIconRows[] = {
    "                                ", "                                ",
    "   oooooo             oooooo    ", "  oBBBBBBo           oBBBBBBo   ",
    " oBbbbbbbBo         oBbbbbbbBo  ", " oBBBBBBBBo         oBBBBBBBBo  ",
    " obBBBBBBbo         obBBBBBBbo  ", " obbbbbbbbo         obbbbbbbbo  ",
    " obbbbbbbbo         obbbbbbbbo  ", " oBbbbbbbBo         oBbbbbbbBo  ",
    " obBBBBBBbo    a    obBBBBBBbo  ", " obbbbbbbbo    aa   obbbbbbbbo  ",
    " obbbbbbbbo aaaaaa  obbbbbbbbo  ", " obbbbbbbbo aaaaaaa obbbbbbbbo  ",
    " obbbbbbbbo aaaaaa  obbbbbbbbo  ", " oBbbbbbbBo    aa   oBbbbbbbBo  ",
    " obBBBBBBbo    a    obBBBBBBbo  ", " obbbbbbbbo         obbbbbbbbo  ",
    " obbbbbbbbo         obbbbbbbbo  ", " obbbbbbbbo         obbbbbbbbo  ",
    " oBbbbbbbBo         oBbbbbbbBo  ", " obBBBBBBbo         obBBBBBBbo  ",
    " obbbbbbbbo         obbbbbbbbo  ", " obbbbbbbbo         obbbbbbbbo  ",
    " obbbbbbbbo         obbbbbbbbo  ", " oBbbbbbbBo         oBbbbbbbBo  ",
    "  oBBBBBBo           oBBBBBBo   ", "   oooooo             oooooo    ",
    "                                ", "       ssssssssssssssssssss     ",
    "                                ", "                                ",
};

// The palette gives one colour for each letter used in the rows; the blank has no entry, so it
// marks pixels without a colour of their own. The rows carry no count, so the array must hold as
// many strings as the height says, each as long as the width, here 32 of 32. In row 13, counted
// from 0, columns 12 to 18 are "a", the widest part of the arrow, drawn in 2f9e44. The selection
// page names this icon by the text "202", so a change of kIconMerge has to be made there as well.
const RES_ICON_IMAGE kIcons[] = {
    {corvasinres::kIconMerge, 32, 32, "o#1f3a5f B#5b8fc7 b#9cc3ea a#2f9e44 s#c0c0c0", kIconRows},
};

// The values are matched to the fields by position, so each count must stay directly before its
// table and the order must follow RES_DIRECTORY. The counts come from the arrays and grow with
// them; at present there are 6 dialogs and 1 icon. The tables are constants with static storage,
// so the pointers need no setup call and no release. Strings, dialogs and icons are reached only
// through this structure, as the names of the tables are local to this module.
const RES_DIRECTORY kDirectory = {
    RES_DIRECTORY_MAGIC,
    RES_DIRECTORY_VERSION,
    sizeof(kStrings) / sizeof(kStrings[0]),
    kStrings,
    sizeof(kDialogs) / sizeof(kDialogs[0]),
    kDialogs,
    sizeof(kIcons) / sizeof(kIcons[0]),
    kIcons,
};

}  // namespace

// The test resource module builds its own texts from this directory under another name.
#ifndef CORVASINRES_ENTRY
#define CORVASINRES_ENTRY QorResourceDirectory
#endif

// The one symbol that leaves this module. With extern "C" the name is not mangled, so a loader can
// look it up as plain text, and the default visibility keeps it exported even when the build hides
// symbols. The macro is replaced before compiling: unless it was defined earlier, the function is
// called QorResourceDirectory. The caller gets a pointer to constant data inside the module, so it
// must not free it, and must not use it or any text reached through it after the module is
// unloaded.
extern "C" __attribute__((visibility("default"))) const RES_DIRECTORY* CORVASINRES_ENTRY() {
    return &kDirectory;
}
