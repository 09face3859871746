// Bases for fake server and project objects in tests: every method of IQorPmServer and
// IQorPrProject answers E_NOTIMPL; a fake overrides what its test uses.
#pragma once

#include <gtest/gtest.h>

#include "interfaces/harbinex20.h"
#include "platform/com/com.h"

namespace qortest {

// The test program's main thread joins the multithreaded apartment for the whole run.
class ComApartment : public ::testing::Environment {
public:
    // SUCCEEDED also accepts S_FALSE, the answer when the thread had already joined this
    // apartment. That answer too must be balanced by a CoUninitialize, which TearDown makes.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};
// Being an inline variable, it has one definition however many source files include this header,
// so the environment is registered once. It is initialised before main and therefore before the
// tests run. GoogleTest takes ownership of the object, so nothing here may delete it.
inline ::testing::Environment* const kComApartment =
    ::testing::AddGlobalTestEnvironment(new ComApartment);

// Base of the fake servers. A fake derives from it, overrides a few methods and is created with
// Make below. The interface list answers for IQorPmServer and for IDispatch, the latter reached
// through IQorPmServer. When a method is added to the interface or its signature changes, this
// class must follow: the override keyword turns a mismatch into a compile error.
class NotImplementedServer : public com::ObjectRoot, public com::Dispatch<IQorPmServer> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<IQorPmServer>, com::Entry<IDispatch, IQorPmServer>>;

    HRESULT ServiceError(ULONG, LONG) override { return E_NOTIMPL; }
    // Like the other methods with out parameters, it leaves the target untouched. A caller that
    // ignores the failed HRESULT reads whatever it had put there before.
    HRESULT RegisterClient(ULONG, IDispatch*, VARIANT_BOOL, SHORT, ULONGLONG, BSTR, BSTR, BSTR,
                           VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT AddProject(ULONG, BSTR, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT OpenProjectDb(ULONG, BSTR, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    // None of the three results is written, so a test that needs a script number, the VARIANT or
    // the string must override this method.
    HRESULT AddScript(ULONG, BSTR, BSTR, VARIANT_BOOL, VARIANT_BOOL, ULONG*, VARIANT*, BSTR*) override {
        return E_NOTIMPL;
    }
    HRESULT ExecuteScript(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetTorvInterface(ULONG, IDispatch**) override { return E_NOTIMPL; }
    HRESULT RegisterError(ULONG, LONG, BSTR) override { return E_NOTIMPL; }
    // Overridden, together with TimerFired, by the fake in the server window's tests.
    HRESULT CmdCancelled(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT MapScriptExpression(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT GetTorv2Interface(ULONG, LONG, IDispatch**, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT TaskEnded(LONG) override { return E_NOTIMPL; }
    HRESULT TimerFired(LONG, ULONG) override { return E_NOTIMPL; }
    HRESULT CmdFailed(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT ScriptRunning(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT OrphanedClient(ULONG) override { return E_NOTIMPL; }
    HRESULT AddProjectFile(ULONG, BSTR, BSTR, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddProjectFiles(ULONG, BSTR, VARIANT, VARIANT, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT RenameStarted(ULONG, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT RenameCompleted(ULONG, BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT SetActiveProject(ULONG, BSTR) override { return E_NOTIMPL; }
    HRESULT ShowHelperProcess(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT DwgInProject(ULONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetHelperProcessID(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetHelperProcessWindow(ULONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT CloseHelperProcess(ULONG) override { return E_NOTIMPL; }
    HRESULT SetClientUpdateDlg(ULONG, ULONGLONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT DlgCancelled(ULONG) override { return E_NOTIMPL; }
    HRESULT ProjectLoaded(ULONG, BSTR) override { return E_NOTIMPL; }
    HRESULT GetHostProcessWindow(ULONG, LONGLONG*) override { return E_NOTIMPL; }
    // The VARIANT behind the last pointer is not even set to VT_EMPTY, so the caller has to
    // initialise it before it reads or clears it.
    HRESULT LockFiles(ULONG, VARIANT, VARIANT_BOOL, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetProjectDb(BSTR, VARIANT_BOOL, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetActiveProject(ULONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetProjectVar(ULONG, BSTR, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT OpenDwgInScript(ULONG, ULONG, BSTR) override { return E_NOTIMPL; }
    HRESULT SetScriptVisibility(ULONG, ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT SetWorkingFile(ULONG, BSTR, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CheckFile(ULONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT FileOpenEvent(ULONG, BSTR) override { return E_NOTIMPL; }
    HRESULT ResetProjectDb(ULONG, BSTR) override { return E_NOTIMPL; }
    // Neither number is written; code that polls for an idle database must stop on the failed
    // HRESULT rather than look at them.
    HRESULT IsProjectDbIdle(ULONG, BSTR, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT UnlockAllFiles(ULONG) override { return E_NOTIMPL; }
    HRESULT FilesLocked(ULONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetFromTo(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT GetFromToAllReqd(ULONG, BSTR, LONG*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFromToAllInfo(ULONG, BSTR, VARIANT*, VARIANT*, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT SetFromToAllDone(ULONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    // Answers like the others and leaves the test process running.
    HRESULT CrashComServer() override { return E_NOTIMPL; }
    HRESULT BackupGBLVar(ULONG) override { return E_NOTIMPL; }

protected:
    // Protected, so code that holds a pointer to this base cannot delete the object. Its life is
    // governed by the references held on it.
    ~NotImplementedServer() = default;
};

// Base of the fake projects, built like the server's. Several methods share a name with one of the
// server's but not its parameters: the server's SetProjectVar takes a number, two strings and a
// VARIANT, this one takes a number, one string and the VARIANT. An override copied from a fake
// server will therefore often not compile here.
class NotImplementedProject : public com::ObjectRoot, public com::Dispatch<IQorPrProject> {
public:
    using Interfaces =
        com::InterfaceList<com::Entry<IQorPrProject>, com::Entry<IDispatch, IQorPrProject>>;

    // The pair stores nothing: a string given to put_Project is dropped, and get_Project fails
    // without writing its result. A fake whose name matters needs both.
    HRESULT get_Project(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Project(BSTR) override { return E_NOTIMPL; }
    HRESULT AddClient(ULONG) override { return E_NOTIMPL; }
    HRESULT RemoveClient(ULONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT AttachDatabase(ULONG, BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT AddFile(ULONG, BSTR, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT SetPmCookie(ULONG) override { return E_NOTIMPL; }
    HRESULT OnFileChange(BSTR, ULONG) override { return E_NOTIMPL; }
    HRESULT OnFileRename(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT ReportError(LONG, BSTR, ULONG) override { return E_NOTIMPL; }
    HRESULT AddFiles(ULONG, VARIANT, VARIANT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ProjectTaskDone(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetDatasource(BSTR*, BSTR*) override { return E_NOTIMPL; }
    // There is no out parameter, so the HRESULT is the whole answer. A fake that is meant to have
    // a client must override this, as E_NOTIMPL is a failure code.
    HRESULT HasClient(ULONG) override { return E_NOTIMPL; }
    HRESULT RenameStarted(ULONG, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT RenameCompleted(ULONG, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT InitAddFolderCallback() override { return E_NOTIMPL; }
    HRESULT DwgInProject(ULONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    // The window's tests override this one to see which callback messages arrive.
    HRESULT Callback(ULONG) override { return E_NOTIMPL; }
    HRESULT SetProjectVar(ULONG, BSTR, VARIANT) override { return E_NOTIMPL; }
    // Unlike the server's methods of the same name, this one and CheckFile take no leading number,
    // so a fake cannot tell from the arguments which client asked.
    HRESULT SetWorkingFile(BSTR, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CheckFile(BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ProjectLoaded(ULONG) override { return E_NOTIMPL; }
    HRESULT ResetProjectDb(ULONG) override { return E_NOTIMPL; }
    HRESULT IsDbIdle(ULONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetFromTo(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT GetFromToAllReqd(ULONG, LONG*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    // Three results, none of them written; both VARIANTs keep what the caller put in them.
    HRESULT GetFromToAllInfo(ULONG, VARIANT*, VARIANT*, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT SetFromToAllDone(ULONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddThreadFiles(VARIANT, VARIANT) override { return E_NOTIMPL; }

protected:
    ~NotImplementedProject() = default;
};

// Creates a T with one reference held by the answer; *raw (when given) points at it.
template <class T>
com::ComPtr<com::Object<T>> Make(T** raw = nullptr) {
    // Starts as null so that the check below also catches a Create that reports success without
    // giving an object.
    com::Object<T>* p = nullptr;
    // On failure the answer is a null pointer and *raw is left as it was, so a test should start
    // its raw pointer at null or check the answer first.
    if (FAILED(com::Object<T>::Create(&p)) || p == nullptr) return nullptr;
    // This pointer owns nothing. It lets a test reach the fake's own members, and it is valid only
    // while some reference keeps the object alive.
    if (raw != nullptr) *raw = p;
    // Adopt takes over the reference that came with p instead of adding one. Adding another here
    // would leave the count one too high, and the object would never be destroyed.
    return com::ComPtr<com::Object<T>>::Adopt(p);
}

}  // namespace qortest
