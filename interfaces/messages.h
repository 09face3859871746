// The numbers the server shares with its clients, its own window and the projects: window
// messages, timer codes and the error codes of the Error event.
#pragma once

#include "platform/win/types.h"

// Messages from the server to a client's window (lParam 0).
enum QorPmClientMessage : UINT {
    QOR_PM_SCRIPT_DLG = 0x8002,       // ScriptRunning could not raise ShowScriptDlg
    QOR_PM_CLIENT_DROPPED = 0x8007,   // another client was dropped; wParam 1 for the first window
    QOR_PM_POST_SCRIPT = 0x8008,      // ScriptRunning could not raise PostScript (wParam: its flag)
    QOR_PM_FROM_TO_CHANGED = 0x8009,  // SetFromTo by another client
    QOR_PM_CMD_CANCELLED = 0x800B,    // CmdCancelled
    QOR_PM_BACKUP_GBL_VAR = 0x800C,   // BackupGBLVar, sent synchronously
};

// Messages to an update dialog.
enum QorUiUpdateDlgMessage : UINT {
    QOR_UI_UPDATE_RANGE = 0x8001,
    QOR_UI_UPDATE_STEP = 0x8002,
    QOR_UI_UPDATE_POSITION = 0x8003,
    QOR_UI_UPDATE_CLOSE = 0x8004,
};

// To the server's own window: wParam the callback code, lParam the table cookie of the
// project whose Callback is to run.
constexpr UINT WM_PM_PROJECT_CALLBACK = 0x8001;
// The callback code a project posts when its last client left.
constexpr UINT QOR_PM_CALLBACK_CLOSE = 3;

// Timer codes of TimerFired; codes 2 and 3 are also the server window's timer ids.
enum QorPmServerTimer : ULONG {
    QOR_PM_TIMER_HOST_TASK = 1,  // only a client's TimerFired reaches it
    QOR_PM_TIMER_SWEEP = 2,
    QOR_PM_TIMER_SHUTDOWN = 3,
};
constexpr UINT kQorPmSweepPeriodMs = 10000;
constexpr UINT kQorPmShutdownDelayMs = 50;

// Error codes of the Error event.
enum QorPmErrorCode : LONG {
    QOR_PM_ERR_TEXT = 0,
    QOR_PM_ERR_SCRIPT_MISSING = 108,
    QOR_PM_ERR_SCRIPT_UNREADABLE = 109,
    QOR_PM_ERR_NO_HOST_INTERFACE = 110,
    QOR_PM_ERR_NO_HOST_APPLICATION = 111,
    QOR_PM_ERR_NO_HOST_DOCUMENTS = 112,
    QOR_PM_ERR_SCRIPT_EMPTY = 115,
    QOR_PM_ERR_SEGMENT_FILE = 116,
    QOR_PM_ERR_SEGMENT_ALLOC = 119,
    QOR_PM_ERR_DB_MISSING = 120,
    QOR_PM_ERR_DB_ATTACH = 121,
    QOR_PM_ERR_PROVIDER_ATTACH = 122,
    QOR_PM_ERR_PROJECT_UNKNOWN = 123,
    QOR_PM_ERR_PROJECT_ATTACHED = 124,
    QOR_PM_ERR_DB_IN_OTHER_PROJECT = 125,
    QOR_PM_ERR_SQL = 126,
    QOR_PM_ERR_NOT_ATTACHED = 127,
    QOR_PM_ERR_DRAWING_ROWS = 128,
    QOR_PM_ERR_CHECKSUM = 130,
    QOR_PM_ERR_DRAWING_MISSING = 131,
    QOR_PM_ERR_DRAWING_LEFT = 132,
    QOR_PM_ERR_RENAME_TAKEN = 133,
    QOR_PM_ERR_RENAME_UNKNOWN = 134,
    QOR_PM_ERR_NO_CONNECTION = 135,
    QOR_PM_ERR_PROJECT_SCRIPTED = 138,
    QOR_PM_ERR_WRITE_ROWS = 139,
};
