/*
 * Class records are linked through functions that return the base's record, IsDerivedFrom walks
 * that chain, and CException builds both its buffer copy and its message box on the virtual
 * GetErrorText.
 */
#include "platform/mfc/object.h"

#include <algorithm>
#include <cwchar>

#include "platform/mfc/message_box.h"

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    // The null base function in CObject's record ends the walk.
    for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr) {
        if (c == base) {
            return true;
        }
    }
    return false;
}

IMPLEMENT_DYNAMIC(CException, CObject)

BOOL CException::GetErrorMessage(wchar_t* buffer, UINT maxLength, UINT* helpContext) const {
    if (helpContext) {
        *helpContext = 0;
    }
    CString text = GetErrorText();
    if (buffer && maxLength > 0) {
        // With maxLength 5 and the text "Failed", n is 4: the buffer gets "Fail" and a NUL.
        size_t n = std::min<size_t>(static_cast<size_t>(text.GetLength()), maxLength - 1);
        std::wmemcpy(buffer, text.GetString(), n);
        buffer[n] = 0;
    }
    return text.IsEmpty() ? FALSE : TRUE;
}

int CException::ReportError(UINT type, UINT messageId) const {
    CString text = GetErrorText();
    if (text.IsEmpty()) {
        text = L"An unknown error occurred.";
    }
    return AfxMessageBox(text, type, messageId);
}
