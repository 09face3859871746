// QorPmServer: the requests that work on projects, file locks and scripts. The server keeps
// the map of projects and hands the work to the project's IQorPrProject, to the file locker
// or to the script manager, with the checks, locking and error events around those calls.
// Errors for the clients (123, 125, 138) are raised after the server lock is let go.
#include <functional>
#include <new>

#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/connect_string.h"
#include "platform/win/crt.h"
#include "platform/win/shown_path.h"
#include "interfaces/messages.h"
#include "server/server.h"
#include "worker/log.h"

IQorPrProject* QorPmServer::FindProject(BSTR name) {
    Shared* const s = &state_.Held();
    auto it = s->projects.find(win::ToUpper(com::View(name)));
    return it == s->projects.end() ? nullptr : it->second.Get();
}

HRESULT QorPmServer::UnderLockThenRaise(const std::function<HRESULT(PendingError&)>& body) {
    PendingError pending;
    HRESULT result = E_FAIL;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return E_FAIL;
        result = body(pending);
    }
    if (pending.set) {
        com::Bstr text(pending.text);
        Fire_Error(pending.client, pending.code, text.Get());
    }
    return result;
}

void QorPmServer::PendingError::Set(DWORD c, LONG errCode, std::wstring_view t) {
    set = true;
    client = c;
    code = errCode;
    text.assign(t);
}

// ---- Project registry ----

HRESULT QorPmServer::AddProject(ULONG client, BSTR project, VARIANT_BOOL add, VARIANT_BOOL fromTo) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || project == nullptr) return E_FAIL;
    try {
        const std::wstring upper = win::ToUpper(com::View(project));
        if (add != VARIANT_TRUE) {
            RemoveProjectClient(client, upper);
            return S_OK;
        }
        // The client need not be registered yet (a host may add its project first): the
        // caller check bound the id to the caller's process, and the membership ends when that
        // client leaves, is dropped or removes itself.
        auto it = s->projects.find(upper);
        if (it == s->projects.end()) {
            // The project class is served by this process.
            com::ComPtr<IUnknown> object;
            if (FAILED(CoCreateInstance(CLSID_QorPrProject, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IUnknown, object.PutVoid())) ||
                !object)
                return E_FAIL;
            com::ComPtr<IQorPrProject> created;
            if (FAILED(object.As(&created)) || !created) return E_FAIL;
            created->SetPmCookie(s->serverCookie);
            created->put_Project(project);
            created->SetFromTo(fromTo);
            it = s->projects.emplace(upper, created).first;
            QorWtLog::Printf(L"project \"%ls\" opened for client %lu", com::View(project).data(),
                             client);
        }
        it->second->AddClient(client);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

HRESULT QorPmServer::OpenProjectDb(ULONG client, BSTR project, BSTR provider, BSTR mdbfile,
                                   BSTR inifile) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return UnderLockThenRaise([&](PendingError& pending) -> HRESULT {
        Shared* const s = &state_.Held();
        if (project == nullptr || provider == nullptr) return E_FAIL;
        IQorPrProject* p = FindProject(project);
        if (p == nullptr) {
            pending.Set(MapClient(client), QOR_PM_ERR_PROJECT_UNKNOWN, com::View(project));
            return E_FAIL;
        }
        if (p->HasClient(client) != S_OK) {
            // An unregistered client is refused before it could become a member.
            if (client == 0 || FindClient(client) == nullptr || FAILED(p->AddClient(client)))
                return E_FAIL;
        }
        if (FindClient(client) == nullptr) return E_FAIL;
        if (s->projects.size() > 1) {
            // Two projects conflict only when they name one database: the same file (device and
            // inode, or the same name while it does not exist yet), or, without a file, the same
            // database on the same server, or the same connection text as another project
            // without a file.
            const bool haveFile = SysStringLen(mdbfile) != 0;
            // A project answers its init string with the password masked: compare that form.
            auto shownForm = [](const std::wstring& text) {
                return text.find(L'=') == std::wstring::npos
                           ? text
                           : QorOleDbHelper::MaskConnectString(text);
            };
            for (auto& [name, q] : s->projects) {
                if (q.Get() == p) continue;
                com::Bstr datasource, init;
                if (FAILED(q->GetDatasource(datasource.Put(), init.Put()))) continue;
                const bool conflict =
                    haveFile
                        ? SysStringLen(datasource.Get()) != 0 &&
                              QorUtFile::SameFile(std::wstring(com::View(mdbfile)),
                                                  datasource.Str(), true)
                        : SysStringLen(init.Get()) != 0 &&
                              (QorOleDbHelper::SameServerDatabase(com::View(provider), init.View()) ||
                               (win::EqualNoCase(shownForm(std::wstring(com::View(provider))),
                                                 shownForm(init.Str())) &&
                                !QorUtFile::FileExists(datasource.Str())));
                if (!conflict) continue;
                com::Bstr other;
                if (FAILED(q->get_Project(other.Put()))) return E_FAIL;
                std::wstring shown(SysStringLen(mdbfile) != 0 ? com::View(mdbfile)
                                                              : com::View(provider));
                if (shown.find(L'=') != std::wstring::npos)
                    shown = QorOleDbHelper::MaskConnectString(shown);
                std::wstring text = other.Str() + L"' '(" + shown + L")";
                pending.Set(MapClient(client), QOR_PM_ERR_DB_IN_OTHER_PROJECT, text);
                return E_FAIL;
            }
        }
        HRESULT hr = p->AttachDatabase(client, provider, mdbfile, inifile);
        QorWtLog::Printf(L"project \"%ls\": client %lu opens its database %ls (%ls): 0x%08X",
                         com::View(project).data(), client, win::ShownPath(com::View(mdbfile)).c_str(),
                         com::View(provider).data(), static_cast<unsigned>(hr));
        return hr;
    });
}

// ---- Forwards to one project named by the caller ----

HRESULT QorPmServer::AddProjectFile(ULONG client, BSTR project, BSTR filename, LONG fileid,
                                    VARIANT_BOOL add) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return UnderLockThenRaise([&](PendingError& pending) -> HRESULT {
        if (FindClient(client) == nullptr) return E_FAIL;
        IQorPrProject* p = FindProject(project);
        if (p == nullptr) {
            pending.Set(MapClient(client), QOR_PM_ERR_PROJECT_UNKNOWN, com::View(project));
            return E_FAIL;
        }
        return p->AddFile(client, filename, fileid, add);
    });
}

HRESULT QorPmServer::AddProjectFiles(ULONG client, BSTR project, VARIANT filelist,
                                     VARIANT fileidlist, VARIANT_BOOL add) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return UnderLockThenRaise([&](PendingError& pending) -> HRESULT {
        if (FindClient(client) == nullptr) return E_FAIL;
        IQorPrProject* p = FindProject(project);
        if (p == nullptr) {
            pending.Set(MapClient(client), QOR_PM_ERR_PROJECT_UNKNOWN, com::View(project));
            return E_FAIL;
        }
        return p->AddFiles(client, filelist, fileidlist, add);
    });
}

HRESULT QorPmServer::RenameStarted(ULONG client, BSTR project, BSTR filename, LONG fileid) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return UnderLockThenRaise([&](PendingError& pending) -> HRESULT {
        IQorPrProject* p = FindProject(project);
        if (p == nullptr) {
            pending.Set(MapClient(client), QOR_PM_ERR_PROJECT_UNKNOWN, com::View(project));
            return E_FAIL;
        }
        return p->RenameStarted(client, filename, fileid);
    });
}

HRESULT QorPmServer::RenameCompleted(ULONG client, BSTR project, BSTR oldname, BSTR newname,
                                     LONG fileid) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return UnderLockThenRaise([&](PendingError& pending) -> HRESULT {
        IQorPrProject* p = FindProject(project);
        if (p == nullptr) {
            pending.Set(MapClient(client), QOR_PM_ERR_PROJECT_UNKNOWN, com::View(project));
            return E_FAIL;
        }
        return p->RenameCompleted(client, oldname, newname, fileid);
    });
}

HRESULT QorPmServer::WithProject(BSTR project, const std::function<HRESULT(IQorPrProject*)>& body) {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    IQorPrProject* p = project == nullptr ? nullptr : FindProject(project);
    if (p == nullptr) return E_INVALIDARG;
    return body(p);
}

HRESULT QorPmServer::ProjectLoaded(ULONG client, BSTR project) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return WithProject(project, [&](IQorPrProject* p) { return p->ProjectLoaded(client); });
}

HRESULT QorPmServer::GetProjectDb(BSTR project, VARIANT_BOOL initString, BSTR* db) {
    return WithProject(project, [&](IQorPrProject* p) -> HRESULT {
        com::Bstr datasource, init;
        if (FAILED(p->GetDatasource(datasource.Put(), init.Put()))) return E_FAIL;
        if (db == nullptr) return E_POINTER;
        const com::Bstr& chosen = initString == VARIANT_TRUE ? init : datasource;
        *db = nullptr;
        if (chosen.Get() == nullptr) return S_OK;
        *db = com::AllocBstr(chosen.View());
        return *db != nullptr ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT QorPmServer::SetProjectVar(ULONG client, BSTR project, BSTR var, VARIANT value) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return WithProject(project,
                       [&](IQorPrProject* p) { return p->SetProjectVar(client, var, value); });
}

HRESULT QorPmServer::ResetProjectDb(ULONG client, BSTR project) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return WithProject(project, [&](IQorPrProject* p) { return p->ResetProjectDb(client); });
}

HRESULT QorPmServer::IsProjectDbIdle(ULONG client, BSTR project, LONG* fcount, LONG* icount) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return WithProject(project, [&](IQorPrProject* p) { return p->IsDbIdle(client, fcount, icount); });
}

HRESULT QorPmServer::GetFromToAllReqd(ULONG client, BSTR project, LONG* count, VARIANT_BOOL* result) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (count == nullptr) return E_INVALIDARG;
    return WithProject(project,
                       [&](IQorPrProject* p) { return p->GetFromToAllReqd(client, count, result); });
}

HRESULT QorPmServer::GetFromToAllInfo(ULONG client, BSTR project, VARIANT* files, VARIANT* dwgidx,
                                      VARIANT_BOOL* result) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (files == nullptr) return E_INVALIDARG;
    return WithProject(project, [&](IQorPrProject* p) {
        return p->GetFromToAllInfo(client, files, dwgidx, result);
    });
}

HRESULT QorPmServer::SetFromToAllDone(ULONG client, BSTR project, VARIANT_BOOL flag) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    return WithProject(project, [&](IQorPrProject* p) { return p->SetFromToAllDone(client, flag); });
}

// ---- Forwards through the client's state or to every project ----

HRESULT QorPmServer::SetWorkingFile(ULONG client, BSTR dwgfile, BSTR tmpfile, VARIANT_BOOL readNow) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr) return E_FAIL;
    if (c->client.activeProject.empty()) return S_OK;
    bool accepted = false;
    for (auto& [name, p] : s->projects)
        if (p->SetWorkingFile(dwgfile, tmpfile, readNow) == S_OK) accepted = true;
    return accepted ? S_OK : E_FAIL;
}

HRESULT QorPmServer::CheckFile(ULONG client, BSTR dwgfile, VARIANT_BOOL block) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    ClientEntry* c = FindClient(client);
    if (c == nullptr) return E_FAIL;
    if (c->client.activeProject.empty()) return S_OK;
    bool accepted = false;
    for (auto& [name, p] : s->projects)
        if (p->CheckFile(dwgfile, block) == S_OK) accepted = true;
    return accepted ? S_OK : E_FAIL;
}

// Only a client with a helper host would have its project asked, and no client has one.
HRESULT QorPmServer::DwgInProject(ULONG client, BSTR /*filename*/, VARIANT_BOOL* result) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (result == nullptr) return E_POINTER;
    *result = VARIANT_FALSE;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s || FindClient(client) == nullptr) return E_FAIL;
    return S_OK;
}

HRESULT QorPmServer::SetFromTo(ULONG client, VARIANT_BOOL flag) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    for (auto& [name, p] : s->projects) p->SetFromTo(flag);
    for (const ClientEntry& e : s->clients) {
        HWND window = e.client.clientWindow;
        if (e.client.clientId != client && window != nullptr && IsWindow(window))
            PostMessageW(window, QOR_PM_FROM_TO_CHANGED, 0, 0);
    }
    return S_OK;
}

// ---- File locks ----

HRESULT QorPmServer::LockFiles(ULONG client, VARIANT filelist, VARIANT_BOOL dolock, VARIANT* failed) {
    CallScope scope(*this, client, true);
    if (FAILED(scope.result)) return scope.result;
    if (failed != nullptr) VariantInit(failed);
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return E_FAIL;
    const DWORD owner = MapClient(client);
    ClientEntry* c = FindClient(owner);
    // Only a registered client holds locks: its leave, drop or sweep releases them.
    if (c == nullptr) return E_FAIL;
    if (dolock == 0 && c->client.updateDialog != nullptr)
        PostMessageW(c->client.updateDialog, QOR_UI_UPDATE_STEP, 0, 0);
    std::shared_ptr<QorUtFileLocker> locker = services_->FileLocker();
    if (!locker) return E_FAIL;
    return locker->Lock(owner, filelist, dolock, failed);
}

HRESULT QorPmServer::UnlockAllFiles(ULONG client) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    UnlockFilesOf(MapClient(client));  // the owner LockFiles took them for
    return S_OK;
}

HRESULT QorPmServer::FilesLocked(ULONG client, VARIANT_BOOL* result) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (result == nullptr) return E_INVALIDARG;
    std::shared_ptr<QorUtFileLocker> locker = services_->FileLocker();
    *result = locker && locker->Locked(MapClient(client)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- Scripts ----

// The script manager, fetched under the server lock, which is let go before the manager is
// called (the lock order of server/script/script_manager.h); null when the lock is not taken
// or there is no manager.
std::shared_ptr<QorPmScriptManagerPort> QorPmServer::ScriptManagerUnderLock() {
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return nullptr;
    return services_->ScriptManager();
}

HRESULT QorPmServer::AddScript(ULONG client, BSTR scrfile, BSTR dwgfile, VARIANT_BOOL visible,
                               VARIANT_BOOL async, ULONG* script, VARIANT* clientFiles,
                               BSTR* postprocess) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (script == nullptr || clientFiles == nullptr || postprocess == nullptr) return E_POINTER;
    std::shared_ptr<QorPmScriptManagerPort> manager;
    std::wstring activeProject;
    DWORD cookie = 0;
    bool shared = false;
    {
        auto s = state_.wlock(kLockTimeoutMs);
        if (!s) return E_FAIL;
        manager = services_->ScriptManager();
        if (!manager) return E_FAIL;
        if (HRESULT hr = RegisterInGit(); FAILED(hr)) return hr;
        VariantInit(clientFiles);
        *script = 0;
        *postprocess = nullptr;
        ClientEntry* c = FindClient(client);
        if (c == nullptr) return E_FAIL;
        activeProject = c->client.activeProject;
        cookie = s->serverCookie;
        shared = !activeProject.empty() && IsProjectSharedByOtherClient(*c);
    }
    // The manager is asked without the server lock: a running script may be waiting for it.
    if (shared && manager->IsScriptRunningFor(activeProject, client)) {
        Fire_Error(client, QOR_PM_ERR_PROJECT_SCRIPTED, nullptr);
        return E_FAIL;
    }
    std::vector<std::wstring> fileNames;
    std::wstring postText;
    try {
        *script = manager->AddScript(cookie, client, std::wstring(com::View(scrfile)),
                                     std::wstring(com::View(dwgfile)), activeProject,
                                     visible == VARIANT_TRUE, async == VARIANT_TRUE, &fileNames,
                                     &postText);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (*script == 0) return E_FAIL;
    if (!fileNames.empty()) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(fileNames.size()));
        if (array == nullptr) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(fileNames.size()); ++i) {
            com::Variant name = com::Variant::Str(fileNames[i]);
            if (name.vt != VT_BSTR || FAILED(SafeArrayPutElement(array, &i, &name))) {
                SafeArrayDestroy(array);
                return E_OUTOFMEMORY;
            }
        }
        clientFiles->vt = VT_ARRAY | VT_VARIANT;
        clientFiles->parray = array;
    }
    if (!postText.empty()) {
        *postprocess = com::AllocBstr(postText);
        if (*postprocess == nullptr) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT QorPmServer::ExecuteScript(ULONG client, ULONG script) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    std::shared_ptr<QorPmScriptManagerPort> manager = services_->ScriptManager();
    return manager && manager->Execute(client, script) ? S_OK : E_FAIL;
}

HRESULT QorPmServer::MapScriptExpression(BSTR lispExp, BSTR pdsExp, BSTR torvArgs) {
    std::shared_ptr<QorPmScriptManagerPort> manager = services_->ScriptManager();
    if (!manager) return E_FAIL;
    try {
        return manager->MapExpression(std::wstring(com::View(lispExp)),
                                      std::wstring(com::View(pdsExp)),
                                      std::wstring(com::View(torvArgs)))
                   ? S_OK
                   : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT QorPmServer::OpenDwgInScript(ULONG client, ULONG script, BSTR dwgfile) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    std::shared_ptr<QorPmScriptManagerPort> manager = ScriptManagerUnderLock();
    if (!manager) return E_FAIL;
    try {
        return manager->OpenDwgInScript(client, script, std::wstring(com::View(dwgfile))) ? S_OK
                                                                                          : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT QorPmServer::SetScriptVisibility(ULONG client, ULONG script, VARIANT_BOOL visible) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    std::shared_ptr<QorPmScriptManagerPort> manager = ScriptManagerUnderLock();
    if (!manager) return E_FAIL;
    return manager->SetVisibility(client, script, visible == VARIANT_TRUE) ? S_OK : E_FAIL;
}

HRESULT QorPmServer::CmdCancelled(ULONG client, ULONG script) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (std::shared_ptr<QorPmScriptManagerPort> manager = services_->ScriptManager())
        manager->CancelScripts(client, script);
    auto s = state_.wlock(kLockTimeoutMs);
    if (!s) return S_OK;
    ClientEntry* c = FindClient(client);
    if (c != nullptr && c->client.clientWindow != nullptr)
        PostMessageW(c->client.clientWindow, QOR_PM_CMD_CANCELLED, 0, 0);
    return S_OK;
}

HRESULT QorPmServer::CmdFailed(ULONG client, ULONG script) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    std::shared_ptr<QorPmScriptManagerPort> manager = ScriptManagerUnderLock();
    if (!manager) return E_FAIL;
    manager->CancelScripts(client, script);
    return S_OK;
}

HRESULT QorPmServer::DlgCancelled(ULONG client) {
    CallScope scope(*this, client, false);
    if (FAILED(scope.result)) return scope.result;
    if (std::shared_ptr<QorPmScriptManagerPort> manager = services_->ScriptManager())
        manager->CancelScripts(client, 0);
    Fire_ShowScriptDlg(client, VARIANT_FALSE);
    auto s = state_.wlock(kLockTimeoutMs);
    return s ? S_OK : E_FAIL;
}
