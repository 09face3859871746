// The directive handlers: open, activate and close a segment's drawing in the client's host,
// keeping the client's drawing locks in step (unlocked before the host opens a drawing,
// locked again after the host closed it).
//
// Every handler gives up with E_FAIL when the script is stopped on entry or after any host
// call, and answers E_INVALIDARG without a documents collection or a drawing.
#include "interfaces/harbinex20.h"
#include "libs/fenwold/ut_file.h"
#include "libs/fenwold/ut_file_locker.h"
#include "platform/com/bstr.h"
#include "platform/win/crt.h"
#include "platform/win/window.h"
#include "server/script/script.h"
#include "worker/global_table.h"

namespace {

using com::ComPtr;

// An optional argument that is not given.
com::Variant Missing() {
    com::Variant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

bool IsYes(const std::wstring& answer) {
    for (const wchar_t* yes : {L"_YES", L"YES", L"_Y", L"Y"})
        if (win::EqualNoCase(answer, yes)) return true;
    return false;
}

void LockFor(DWORD client, const std::wstring& drawing, bool lock) {
    if (std::shared_ptr<QorUtFileLocker> locker = QorUtFileLocker::GetFileLocker())
        locker->Lock(client, drawing, lock);  // a failed lock or unlock is not reported
}

HRESULT FullName(ITorvDocument* document, std::wstring* path) {
    com::Bstr name;
    HRESULT hr = document->get_FullName(name.Put());
    if (SUCCEEDED(hr)) *path = name.Str();
    return hr;
}

// The open document that is the drawing's file.
HRESULT FindDocument(const QorPmScript& script, ITorvDocuments* documents,
                     const std::wstring& drawing, ComPtr<ITorvDocument>* out) {
    LONG count = 0;
    HRESULT hr = documents->get_Count(&count);
    if (FAILED(hr)) return hr;
    if (count < 1) return E_FAIL;
    for (LONG i = 0; i < count; ++i) {
        if (script.IsStopped()) return E_FAIL;
        ComPtr<IDispatch> item;
        ComPtr<ITorvDocument> document;
        std::wstring path;
        if (FAILED(documents->Item(com::Variant::I4(i), item.Put())) || !item ||
            FAILED(item.As(&document)) || FAILED(FullName(document.Get(), &path)))
            continue;
        if (QorUtFile::SameFile(drawing, path, false)) {
            *out = std::move(document);
            return S_OK;
        }
    }
    return E_FAIL;
}

// The drawing's document: the open one, or the drawing opened now (*opened).
HRESULT OpenDocument(const QorPmScript& script, ITorvDocuments* documents,
                     const std::wstring& drawing, ComPtr<ITorvDocument>* out, bool* opened) {
    *opened = false;
    if (SUCCEEDED(FindDocument(script, documents, drawing, out))) return S_OK;
    if (script.IsStopped()) return E_FAIL;
    // The host cannot open a drawing for editing while the client's lock holds it.
    if (script.ClientHoldsLocks()) LockFor(script.Client(), drawing, false);
    *opened = true;
    ComPtr<IDispatch> item;
    HRESULT hr = documents->Open(com::Bstr(drawing).Get(), com::Variant(), com::Variant(), item.Put());
    if (SUCCEEDED(hr) && (!item || FAILED(item.As(out)))) hr = E_NOINTERFACE;
    if (FAILED(hr) && script.ClientHoldsLocks())
        LockFor(script.Client(), drawing, true);  // not opened: keep it
    if (script.IsStopped()) return E_FAIL;
    return hr;
}

HRESULT ActivateDocument(const QorPmScript& script, ITorvDocument* document) {
    HRESULT hr = document->Activate();
    if (script.IsStopped()) return E_FAIL;
    if (FAILED(hr)) return hr;
    LONGLONG window = 0;
    hr = document->get_HWND(&window);
    if (script.IsStopped()) return E_FAIL;
    if (FAILED(hr)) return hr;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
    if (win::IsIconic(hwnd)) win::ShowWindow(hwnd, win::SW_RESTORE);
    return S_OK;
}

// Modified when DBMOD cannot be read, is empty or is not 0.
bool IsDocumentModified(ITorvDocument* document) {
    com::Variant value;
    if (FAILED(document->GetVariable(com::Bstr(L"DBMOD").Get(), &value)) || value.vt == VT_EMPTY)
        return true;
    com::Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return true;
    return number.lVal != 0;
}

// Saves under its own full path, or with a plain save when that path cannot be read.
HRESULT SaveDocument(ITorvDocument* document) {
    com::Bstr path;
    if (SUCCEEDED(document->get_FullName(path.Put())))
        return document->SaveAs(path.Get(), Missing(), Missing());
    return document->Save();
}

}  // namespace

HRESULT QorPmScript::OnOpen(QorPmScript* script, const std::wstring& drawing, const std::wstring&,
                            ITorvDocument** document) {
    if (script->IsStopped()) return E_FAIL;
    if (!script->documents_ || drawing.empty()) return E_INVALIDARG;
    ComPtr<ITorvDocument> found;
    bool opened = false;
    HRESULT hr = OpenDocument(*script, script->documents_.Get(), drawing, &found, &opened);
    if (FAILED(hr)) return hr;
    hr = ActivateDocument(*script, found.Get());
    if (SUCCEEDED(hr) && document != nullptr) *document = found.Detach();
    return hr;
}

HRESULT QorPmScript::OnActivate(QorPmScript* script, const std::wstring& drawing,
                                const std::wstring&, ITorvDocument** document) {
    if (script->IsStopped()) return E_FAIL;
    if (!script->documents_ || drawing.empty()) return E_INVALIDARG;
    ComPtr<ITorvDocument> found;
    HRESULT hr = FindDocument(*script, script->documents_.Get(), drawing, &found);
    if (FAILED(hr)) return hr;
    hr = ActivateDocument(*script, found.Get());
    if (SUCCEEDED(hr) && document != nullptr) *document = found.Detach();
    return hr;
}

HRESULT QorPmScript::OnClose(QorPmScript* script, const std::wstring& drawing,
                             const std::wstring& answer, ITorvDocument**) {
    if (script->IsStopped()) return E_FAIL;
    if (!script->documents_ || drawing.empty()) return E_INVALIDARG;
    const bool save = answer.empty() || IsYes(answer);
    ComPtr<ITorvDocument> found;
    HRESULT hr = FindDocument(*script, script->documents_.Get(), drawing, &found);
    if (FAILED(hr)) return hr;
    bool close = true;
    if (save) {
        VARIANT_BOOL readOnly = VARIANT_FALSE;
        hr = found->get_ReadOnly(&readOnly);
        if (script->IsStopped()) return E_FAIL;
        // Without the flag its changes could be lost: it stays open and the segment fails.
        if (FAILED(hr)) return hr;
        {
            const bool modified = IsDocumentModified(found.Get());
            if (script->IsStopped()) return E_FAIL;
            if (readOnly != VARIANT_FALSE) {
                close = !modified;  // its changes cannot be saved: it stays open
            } else if (modified) {
                hr = SaveDocument(found.Get());
                if (script->IsStopped()) return E_FAIL;
                close = hr == S_OK;
            }
        }
    }
    if (close) {
        hr = found->Close(Missing(), Missing());
        if (script->IsStopped()) return E_FAIL;
        if (SUCCEEDED(hr) && script->ClientHoldsLocks()) LockFor(script->Client(), drawing, true);
    }
    return hr;
}

namespace {

// What differs between the two single-document handlers.
enum class SdiKind { OpenSdi, OpenBrowse };

}  // namespace

static HRESULT OpenSingle(QorPmScript* script, ITorvApplication* application,
                          ITorvDocuments* documents, const std::wstring& drawing,
                          const std::wstring& answer, ITorvDocument** document, SdiKind kind);

HRESULT QorPmScript::OnOpenSdi(QorPmScript* script, const std::wstring& drawing,
                               const std::wstring& answer, ITorvDocument** document) {
    return script->OpenSingleChecked(drawing, answer, document, false);
}

HRESULT QorPmScript::OnOpenBrowse(QorPmScript* script, const std::wstring& drawing,
                                  const std::wstring& answer, ITorvDocument** document) {
    return script->OpenSingleChecked(drawing, answer, document, true);
}

HRESULT QorPmScript::OpenSingleChecked(const std::wstring& drawing, const std::wstring& answer,
                                       ITorvDocument** document, bool browse) {
    if (IsStopped()) return E_FAIL;
    if (drawing.empty()) return E_INVALIDARG;
    // The host of the drawing: in this system always the client's host.
    if (!application_ || !documents_) {
        ReportError(111, L"");
        return E_FAIL;
    }
    return OpenSingle(this, application_.Get(), documents_.Get(), drawing, answer, document,
                      browse ? SdiKind::OpenBrowse : SdiKind::OpenSdi);
}

// Opens the drawing and closes the document that was active before, single-document style.
static HRESULT OpenSingle(QorPmScript* script, ITorvApplication* application,
                          ITorvDocuments* documents, const std::wstring& drawing,
                          const std::wstring& answer, ITorvDocument** document, SdiKind kind) {
    const bool saveCheck = !script->ShiftHeld() && answer.empty();
    script->WaitHostQuiescent(application);
    ComPtr<IDispatch> activeItem;
    HRESULT hr = application->get_ActiveDocument(activeItem.Put());
    if (script->IsStopped()) return E_FAIL;
    ComPtr<ITorvDocument> previous;
    std::wstring previousPath;
    if (FAILED(hr)) {
        // A host without any open document has nothing to close: the drawing is just opened.
        LONG count = -1;
        if (FAILED(documents->get_Count(&count)) || count != 0) return hr;
    } else {
        if (!activeItem || FAILED(activeItem.As(&previous)) || !previous) return E_NOINTERFACE;
        if (FAILED(FullName(previous.Get(), &previousPath))) previousPath.clear();
    }
    if (script->IsStopped()) return E_FAIL;

    if (!previousPath.empty() && QorUtFile::SameFile(drawing, previousPath, false)) {
        if (document != nullptr) *document = previous.Detach();
        return S_OK;
    }

    bool closePrevious = !previousPath.empty() && !script->ShiftHeld();
    if (closePrevious) {
        // A document that was open when the script started is the user's: it stays open.
        for (const std::wstring& start : script->StartDocuments())
            if (QorUtFile::SameFile(start, previousPath, false)) closePrevious = false;
    }
    // The save only serves the close: a document that stays open is not saved.
    if (saveCheck && closePrevious) {
        closePrevious = false;
        VARIANT_BOOL readOnly = VARIANT_FALSE;
        if (SUCCEEDED(previous->get_ReadOnly(&readOnly))) {
            const bool modified = IsDocumentModified(previous.Get());
            if (!modified) {
                closePrevious = true;
            } else if (readOnly == VARIANT_FALSE && SaveDocument(previous.Get()) == S_OK) {
                closePrevious = true;
            }
        }
        if (script->IsStopped()) return E_FAIL;
    }

    if (kind == SdiKind::OpenSdi) {
        com::ComPtr<IQorPmServer> server;
        if (SUCCEEDED(QorWtGit::Fetch(script->ServerCookie(), &server)) && server)
            server->BackupGBLVar(script->Client());
    }

    ComPtr<ITorvDocument> opened;
    bool wasOpened = false;
    const HRESULT openResult = OpenDocument(*script, documents, drawing, &opened, &wasOpened);
    if (FAILED(openResult)) return openResult;

    if (closePrevious && previous) {
        LONG count = 0;
        if (SUCCEEDED(documents->get_Count(&count)) && count > 1) {
            script->WaitHostQuiescent(application);
            if (kind == SdiKind::OpenBrowse && script->IsStopped()) return E_FAIL;
            // Unsaved changes are dropped.
            HRESULT closed = previous->Close(com::Variant::Bool(false), Missing());
            if (kind == SdiKind::OpenSdi && SUCCEEDED(closed) && script->ClientHoldsLocks())
                LockFor(script->Client(), previousPath, true);
        }
        if (script->IsStopped()) return E_FAIL;
    }

    hr = ActivateDocument(*script, opened.Get());
    if (script->IsStopped()) return E_FAIL;
    if (document != nullptr) *document = opened.Detach();
    return openResult;
}
