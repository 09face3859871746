// AfxMessageBox: the message box of MFC-style code, routed to a settable service.
//
// Promised behaviour:
// - AfxMessageBox hands text, type (MB_* flags, MB_OK is 0) and help id to the installed
//   hook and returns its answer. The dialog toolkit installs its message box here; until one
//   is installed, the default hook records the call and answers IDOK (1) without showing
//   anything, so tests and headless runs never block.
// - The recorded calls can be read and cleared (tests read them to see that an error was, or
//   was not, shown). Hooks and the record are safe to use from several threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace mfc {

struct MessageBoxCall {
    std::wstring text;
    UINT type = 0;
    UINT helpId = 0;
};

using MessageBoxHook = std::function<int(const std::wstring& text, UINT type, UINT helpId)>;

// Installs a hook; an empty hook puts the recording default back. Returns the previous hook
// (empty when the default was installed).
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The calls the default hook has recorded, oldest first.
std::vector<MessageBoxCall> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();

}  // namespace mfc

int AfxMessageBox(const wchar_t* text, UINT type = 0, UINT helpId = 0);
