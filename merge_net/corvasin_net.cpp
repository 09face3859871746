// The flat interface of .NET callers over CDbMergeManager (corvasin_net.h).
#include "merge_net/corvasin_net.h"

#include <exception>
#include <new>
#include <string>

#include "merge/merge_manager.h"
#include "platform/mfc/object.h"
#include "platform/win/strings.h"

// Opaque to callers, who hold only a pointer to it. The engine is a member, so it is built and
// destroyed together with the handle.
struct CorvasinNetManager {
    CDbMergeManager engine{false, true, false, true, true, CString(), false};
};

namespace {

// One text per thread, so a failure on one thread does not replace the text another is about to
// read. corvasin_net_last_error hands out a pointer into it.
thread_local std::u16string t_lastError;

// A .NET text as a wide string for one call.
CString text(const uint16_t* utf16) {
    if (utf16 == nullptr) return CString();
    const char16_t* p = reinterpret_cast<const char16_t*>(utf16);
    // The view finds its length by searching for the terminating zero, so an unterminated text
    // would be read past its end.
    return CString(win::FromUtf16(std::u16string_view(p)));
}

void setLastError(std::wstring_view message) {
    try {
        // The conversion allocates and can throw; as this runs inside the handlers of guarded, the
        // exception is stopped here.
        t_lastError = win::ToUtf16(message);
    } catch (...) {
        t_lastError.clear();  // no memory for the text: the status still tells
    }
}

// Runs one call of the engine: every exception becomes kCorvasinNetNativeException with its
// text kept for corvasin_net_last_error.
template <typename Call>
int32_t guarded(Call&& call) {
    // Drops the text of an earlier failure, so after a call that succeeds the last error is empty.
    t_lastError.clear();
    try {
        call();
        return kCorvasinNetDone;
    } catch (const CException& e) {
        const CString message = e.GetErrorText();
        // An exception without a text gets a general one, so that the caller has something to
        // show.
        setLastError(message.IsEmpty() ? std::wstring_view(L"an exception of the merge engine")
                                       : message.view());
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, the base class, which would
        // otherwise take the exception first.
        setLastError(L"out of memory");
    } catch (const std::exception& e) {
        try {
            setLastError(win::FromUtf8(e.what()));
        } catch (...) {
            t_lastError.clear();
        }
    } catch (...) {
        setLastError(L"an unknown exception of the merge engine");
    }
    return kCorvasinNetNativeException;
}

int32_t flag(bool value) { return value ? 1 : 0; }

}  // namespace

extern "C" {

// The result is set to null before anything can fail. If the allocation or the engine's
// constructor throws, the assignment does not happen and the caller keeps the null.
int32_t corvasin_net_create(CorvasinNetManager** manager) {
    if (manager == nullptr) return kCorvasinNetBadArgument;
    *manager = nullptr;
    return guarded([&] { *manager = new CorvasinNetManager; });
}

// Goes through guarded, so it also clears this thread's last error: read the text of a failure
// before destroying the manager.
int32_t corvasin_net_destroy(CorvasinNetManager* manager) {
    return guarded([&] { delete manager; });
}

// Texts are converted inside the guarded call, so a failing conversion is also answered with
// kCorvasinNetNativeException. *result is written after the engine returns and keeps its old value
// when it throws. The other calls with a result work the same way.
int32_t corvasin_net_is_valid_database(CorvasinNetManager* manager, const uint16_t* dbName,
                                       const uint16_t* dbType, int32_t isSourceDb, int32_t* result) {
    if (manager == nullptr || result == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] {
        *result = flag(manager->engine.isValidDatabase(text(dbName), text(dbType), isSourceDb != 0));
    });
}

int32_t corvasin_net_set_options(CorvasinNetManager* manager, int32_t overwrite,
                                 int32_t maintainUserFields, int32_t maintainTextValue,
                                 int32_t maintainWebLink, int32_t* result) {
    if (manager == nullptr || result == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] {
        *result = flag(manager->engine.SetOptions(overwrite != 0, maintainUserFields != 0,
                                                  maintainTextValue != 0, maintainWebLink != 0));
    });
}

int32_t corvasin_net_set_category_options(CorvasinNetManager* manager, const uint16_t* catInputStr,
                                          const uint16_t* catOutputStr, const uint16_t* catComboStr,
                                          int32_t catOverwrite, int32_t* result) {
    if (manager == nullptr || result == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] {
        *result = flag(manager->engine.SetCategoryOptions(text(catInputStr), text(catOutputStr),
                                                          text(catComboStr), catOverwrite != 0));
    });
}

int32_t corvasin_net_set_status_dlg_title(CorvasinNetManager* manager, const uint16_t* title,
                                          int32_t* result) {
    if (manager == nullptr || result == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] { *result = flag(manager->engine.SetStatusDlgTitle(text(title))); });
}

// Gives two separate answers: the status says whether the engine returned or threw, *result is
// what it returned. kCorvasinNetDone alone therefore does not mean that the merge succeeded.
int32_t corvasin_net_merge(CorvasinNetManager* manager, const uint16_t* csSrcDatabase,
                           const uint16_t* csDstPlcDatabase, const uint16_t* csDstCatDatabase,
                           const uint16_t* csDstFooDatabase, const uint16_t* csDstPanFolder,
                           const uint16_t* csMapFile, const uint16_t* csHelpPath, int32_t bCmd,
                           int32_t iCat, int32_t iPLC, int32_t iFoo, int32_t iPan,
                           const uint16_t* csMfg, int32_t* result) {
    if (manager == nullptr || result == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] {
        *result = manager->engine.merge(text(csSrcDatabase), text(csDstPlcDatabase),
                                        text(csDstCatDatabase), text(csDstFooDatabase),
                                        text(csDstPanFolder), text(csMapFile), text(csHelpPath),
                                        bCmd != 0, iCat, iPLC, iFoo, iPan, text(csMfg));
    });
}

// Reads a count held by the engine, so ask before the manager is destroyed.
int32_t corvasin_net_run_failures(CorvasinNetManager* manager, int32_t* failures) {
    if (manager == nullptr || failures == nullptr) return kCorvasinNetBadArgument;
    return guarded([&] { *failures = manager->engine.runFailures; });
}

// Never null: without an error it points to an empty text. A later guarded call on this thread
// clears or replaces that text, so copy it first. A call refused with kCorvasinNetBadArgument
// leaves it alone.
const uint16_t* corvasin_net_last_error(void) {
    return reinterpret_cast<const uint16_t*>(t_lastError.c_str());
}

}  // extern "C"
