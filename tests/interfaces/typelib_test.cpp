// The type library as its clients know it: every interface's members with their DISPIDs,
// names and parameter types, in vtable order; the classes, ProgIDs and library names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "interfaces/harbinex20.h"
#include "platform/com/com.h"
#include "platform/win/strings.h"

namespace {

// Compares the type descriptions that clients bind to with tables written out by hand. A table row
// gives a method's parameters as one string in a small notation. Parse turns that string into
// ParamInfo records and a parallel list of names, TypeOf maps the type words, and ExpectMembers
// holds the result against the live InterfaceInfo. Rows are matched by position, so a method that
// is inserted, dropped or moved fails here even if its own DISPID is right. The last test checks
// the classes, the library entry and the look-up by GUID directly, without a table.
struct Member {
    DISPID dispid;
    const char* name;
    const char* params;  // "[out] [retval] [inref] TYPE name, ..." ([inref]: a pointer declared [in])
    // Rows leave this out for plain methods. Only the two accessors of Project set it, since they
    // share a DISPID and a name and differ in nothing else but their parameter.
    USHORT invkind = INVOKE_FUNC;
};

// Finds the word by a linear search with an exact, case-sensitive match. A type used in a table
// for the first time needs an entry here.
VARTYPE TypeOf(const std::string& t) {
    static const std::pair<const char*, VARTYPE> kTypes[] = {
        {"UI4", VT_UI4},   {"I4", VT_I4},           {"I2", VT_I2},
        {"UI8", VT_UI8},   {"I8", VT_I8},           {"BOOL", VT_BOOL},
        {"BSTR", VT_BSTR}, {"VARIANT", VT_VARIANT}, {"DISPATCH", VT_DISPATCH}};
    for (auto& [name, vt] : kTypes)
        if (t == name) return vt;
    // ADD_FAILURE marks the test failed but does not stop it, so the VT_EMPTY below goes back to
    // Parse, which still counts the parameter.
    ADD_FAILURE() << "type " << t;
    return VT_EMPTY;
}

// "[out] BOOL visible" -> flags, VT (VT_BYREF for pointers), name
std::vector<com::idl::ParamInfo> Parse(const char* list, std::vector<std::wstring>* names) {
    // An empty list makes the first getline fail, so no parameter is produced. Rows such as
    // CrashComServer rely on this to mean "takes nothing".
    std::vector<com::idl::ParamInfo> params;
    std::stringstream all(list);
    std::string one;
    while (std::getline(all, one, ',')) {
        std::stringstream words(one);
        std::string w;
        // A parameter without a marker is a plain [in] value. These five variables are made anew
        // for each piece between commas, so no marker carries over to the next parameter.
        USHORT flags = com::idl::kIn;
        bool byRef = false;
        VARTYPE vt = VT_EMPTY;
        std::string name;
        while (words >> w) {
            if (w == "[out]") {
                // This assigns and so drops kIn, while [retval] below only adds its bit. [out]
                // must therefore be written before [retval]; the other way round, the retval bit
                // would be overwritten.
                flags = com::idl::kOut;
                byRef = true;
            } else if (w == "[retval]") {
                flags |= com::idl::kRetval;
            } else if (w == "[inref]") {
                // Sets the pointer bit but keeps kIn: "[inref] DISPATCH pIDispatch" becomes kIn
                // with VT_DISPATCH | VT_BYREF, whereas "[out] DISPATCH pIDispatch" has the same
                // type with kOut.
                byRef = true;
            } else if (vt == VT_EMPTY) {
                // VT_EMPTY doubles as "no type seen yet", so the first word that is no marker is
                // the type and the next one the name. After an unknown type vt is still VT_EMPTY,
                // so the name is looked up as a type too and reported as a second failure.
                vt = TypeOf(w);
            } else {
                name = w;
            }
        }
        // Names and params grow together, one entry each per parameter, so the same index serves
        // both. The caller has to pass an empty vector, because entries are appended to it.
        names->push_back(win::FromUtf8(name));
        // The cast is needed because vt | VT_BYREF is computed as int, and a braced initializer
        // refuses to narrow that to VARTYPE. For "[out] [retval] BOOL result" the record is kOut |
        // kRetval with VT_BOOL | VT_BYREF. The last field stays null, as the expected name travels
        // in names.
        params.push_back({flags, static_cast<VARTYPE>(byRef ? vt | VT_BYREF : vt), nullptr});
    }
    return params;
}

// Walks the description and the table side by side. The ASSERT checks return from this function
// only, so the calling test goes on with whatever follows the call.
void ExpectMembers(const com::idl::InterfaceInfo& itf, const std::vector<Member>& want) {
    // Must stop here on a mismatch, since the loop indexes itf.methods by the table's size and
    // could run past its end.
    ASSERT_EQ(itf.methodCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const com::idl::MethodInfo& m = itf.methods[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(m.dispid, want[i].dispid);
        // The right side is a std::wstring, so the characters are compared and not two pointers.
        // The match is exact, including case.
        EXPECT_EQ(m.name, win::FromUtf8(want[i].name));
        EXPECT_EQ(m.invkind, want[i].invkind);
        std::vector<std::wstring> names;
        std::vector<com::idl::ParamInfo> params = Parse(want[i].params, &names);
        // Guards the inner loop in the same way. A wrong parameter count also ends the comparison
        // of the methods after this one, so fix the first reported method before trusting the
        // silence about the rest.
        ASSERT_EQ(m.paramCount, params.size());
        for (size_t p = 0; p < params.size(); ++p) {
            SCOPED_TRACE(win::ToUtf8(names[p]));
            EXPECT_EQ(m.params[p].name, names[p]);
            EXPECT_EQ(m.params[p].vt, params[p].vt);
            EXPECT_EQ(m.params[p].flags, params[p].flags);
        }
    }
}

// The rows run from DISPID 1 to 49 without a gap, so here the position in the vtable order and the
// DISPID move together. A new method belongs at the end of both the interface and this table.
TEST(Harbinex20, ServerInterfaceHas49MethodsWithDispids1To49) {
    const std::vector<Member> want = {
        {1, "ServiceError", "UI4 client, I4 errCode"},
        {2, "RegisterClient",
         "UI4 client, DISPATCH pIDispatch, BOOL add, I2 torv2, UI8 hwnd, BSTR regkey_user, "
         "BSTR regkey_machine, BSTR torvver, [out] BOOL visible"},
        {3, "AddProject", "UI4 client, BSTR project, BOOL add, BOOL fromTo"},
        {4, "OpenProjectDb", "UI4 client, BSTR project, BSTR provider, BSTR mdbfile, BSTR inifile"},
        {5, "AddScript",
         "UI4 client, BSTR scrfile, BSTR dwgfile, BOOL visible, BOOL async, [out] UI4 script, "
         "[out] VARIANT clientFiles, [out] BSTR postprocess"},
        {6, "ExecuteScript", "UI4 client, UI4 script"},
        {7, "GetTorvInterface", "UI4 client, [inref] DISPATCH pIDispatch"},
        {8, "RegisterError", "UI4 client, I4 errCode, BSTR errInfo"},
        {9, "CmdCancelled", "UI4 client, UI4 script"},
        {10, "MapScriptExpression", "BSTR lispExp, BSTR pdsExp, BSTR torvArgs"},
        {11, "GetTorv2Interface",
         "UI4 client, I4 cmdsize, [out] DISPATCH pIDispatch, [out] BOOL showdlg"},
        {12, "TaskEnded", "I4 taskId"},
        {13, "TimerFired", "I4 timerId, UI4 code"},
        {14, "CmdFailed", "UI4 client, UI4 script"},
        {15, "ScriptRunning", "UI4 client, BOOL flag"},
        {16, "OrphanedClient", "UI4 client"},
        {17, "AddProjectFile", "UI4 client, BSTR project, BSTR filename, I4 fileid, BOOL add"},
        {18, "AddProjectFiles",
         "UI4 client, BSTR project, VARIANT filelist, VARIANT fileidlist, BOOL add"},
        {19, "RenameStarted", "UI4 client, BSTR project, BSTR filename, I4 fileid"},
        {20, "RenameCompleted", "UI4 client, BSTR project, BSTR oldname, BSTR newname, I4 fileid"},
        {21, "SetActiveProject", "UI4 client, BSTR project"},
        {22, "ShowHelperProcess", "UI4 client, BOOL show"},
        {23, "DwgInProject", "UI4 client, BSTR filename, [out] [retval] BOOL result"},
        {24, "GetHelperProcessID", "UI4 client, [out] [retval] UI4 helper"},
        {25, "GetHelperProcessWindow", "UI4 client, [out] [retval] I8 hwnd"},
        {26, "CloseHelperProcess", "UI4 client"},
        {27, "SetClientUpdateDlg", "UI4 client, UI8 hwnd, [out] BSTR titleStr"},
        {28, "DlgCancelled", "UI4 client"},
        {29, "ProjectLoaded", "UI4 client, BSTR project"},
        {30, "GetHostProcessWindow", "UI4 client, [out] [retval] I8 hwnd"},
        {31, "LockFiles", "UI4 client, VARIANT filelist, BOOL dolock, [out] VARIANT failed"},
        {32, "GetProjectDb", "BSTR project, BOOL initString, [out] [retval] BSTR db"},
        {33, "GetActiveProject", "UI4 client, [out] [retval] BSTR project"},
        {34, "SetProjectVar", "UI4 client, BSTR project, BSTR var, VARIANT value"},
        {35, "OpenDwgInScript", "UI4 client, UI4 script, BSTR dwgfile"},
        {36, "SetScriptVisibility", "UI4 client, UI4 script, BOOL visible"},
        {37, "SetWorkingFile", "UI4 client, BSTR dwgfile, BSTR tmpfile, BOOL readNow"},
        {38, "CheckFile", "UI4 client, BSTR dwgfile, BOOL block"},
        {39, "FileOpenEvent", "UI4 client, BSTR filename"},
        {40, "ResetProjectDb", "UI4 client, BSTR project"},
        {41, "IsProjectDbIdle", "UI4 client, BSTR project, [out] I4 fcount, [out] I4 icount"},
        {42, "UnlockAllFiles", "UI4 client"},
        {43, "FilesLocked", "UI4 client, [out] [retval] BOOL result"},
        {44, "SetFromTo", "UI4 client, BOOL flag"},
        {45, "GetFromToAllReqd", "UI4 client, BSTR project, [out] I4 count, [out] BOOL result"},
        {46, "GetFromToAllInfo",
         "UI4 client, BSTR project, [out] VARIANT files, [out] VARIANT dwgidx, "
         "[out] BOOL result"},
        {47, "SetFromToAllDone", "UI4 client, BSTR project, BOOL flag"},
        {48, "CrashComServer", ""},
        {49, "BackupGBLVar", "UI4 client"},
    };
    const com::idl::InterfaceInfo& itf = IQorPmServer::Describe();
    EXPECT_EQ(*itf.iid, IID_IQorPmServer);
    EXPECT_EQ(itf.kind, com::idl::InterfaceKind::Dual);
    // Wrapped in std::wstring because EXPECT_EQ on two wide character pointers would compare
    // addresses.
    EXPECT_EQ(std::wstring(itf.help), L"IQorPmServer Interface");
    ExpectMembers(itf, want);
}

// A dispinterface is reached through IDispatch::Invoke alone, so a sink tells the events apart by
// DISPID and reads the arguments by position. Both are therefore fixed by this table.
TEST(Harbinex20, EventInterfaceHasFourEvents) {
    const std::vector<Member> want = {
        {1, "Error", "UI4 client, I4 errCode, BSTR errInfo"},
        {2, "ShowScriptDlg", "UI4 client, BOOL showdlg"},
        {3, "ShowApp", "UI4 client, BOOL show"},
        {4, "PostScript", "UI4 client, BOOL postDlg"},
    };
    const com::idl::InterfaceInfo& itf = _IQorPmServerEvents::Describe();
    EXPECT_EQ(*itf.iid, DIID__IQorPmServerEvents);
    EXPECT_EQ(itf.kind, com::idl::InterfaceKind::DispInterface);
    ExpectMembers(itf, want);
}

// There are 30 rows but DISPIDs only up to 29: the getter and the setter of Project both use 1,
// and the methods take 2 to 29.
TEST(Harbinex20, ProjectInterfaceHas30MembersAndProjectIsDispid1) {
    const std::vector<Member> want = {
        {1, "Project", "[out] [retval] BSTR pVal", INVOKE_PROPERTYGET},
        {1, "Project", "BSTR newVal", INVOKE_PROPERTYPUT},
        {2, "AddClient", "UI4 client"},
        {3, "RemoveClient", "UI4 client, [out] [retval] BOOL release"},
        {4, "AttachDatabase", "UI4 client, BSTR provider, BSTR mdbfile, BSTR inifile"},
        {5, "AddFile", "UI4 client, BSTR filename, I4 fileid, BOOL add"},
        {6, "SetPmCookie", "UI4 cookie"},
        {7, "OnFileChange", "BSTR filename, UI4 action"},
        {8, "OnFileRename", "BSTR oldname, BSTR newname"},
        {9, "ReportError", "I4 errorCode, BSTR errorInfo, UI4 client"},
        {10, "AddFiles", "UI4 client, VARIANT filelist, VARIANT fileidlist, BOOL add"},
        {11, "ProjectTaskDone", "I4 taskId, I4 callbackID"},
        {12, "GetDatasource", "[out] BSTR datasource, [out] BSTR init"},
        {13, "HasClient", "UI4 client"},
        {14, "RenameStarted", "UI4 client, BSTR filename, I4 fileid"},
        {15, "RenameCompleted", "UI4 client, BSTR oldname, BSTR newname, I4 fileid"},
        {16, "InitAddFolderCallback", ""},
        {17, "DwgInProject", "UI4 client, BSTR filename, [out] [retval] BOOL result"},
        {18, "Callback", "UI4 wParam"},
        {19, "SetProjectVar", "UI4 client, BSTR var, VARIANT value"},
        {20, "SetWorkingFile", "BSTR dwgfile, BSTR tmpfile, BOOL readNow"},
        {21, "CheckFile", "BSTR dwgfile, BOOL block"},
        {22, "ProjectLoaded", "UI4 client"},
        {23, "ResetProjectDb", "UI4 client"},
        {24, "IsDbIdle", "UI4 client, [out] I4 fcount, [out] I4 icount"},
        {25, "SetFromTo", "BOOL flag"},
        {26, "GetFromToAllReqd", "UI4 client, [out] I4 count, [out] BOOL result"},
        {27, "GetFromToAllInfo",
         "UI4 client, [out] VARIANT files, [out] VARIANT dwgidx, [out] BOOL result"},
        {28, "SetFromToAllDone", "UI4 client, BOOL flag"},
        {29, "AddThreadFiles", "VARIANT filelist, VARIANT fileidlist"},
    };
    const com::idl::InterfaceInfo& itf = IQorPrProject::Describe();
    EXPECT_EQ(*itf.iid, IID_IQorPrProject);
    EXPECT_EQ(std::wstring(itf.help), L"IQorPrProject Interface");
    ExpectMembers(itf, want);

    // Late binding finds both accessors of the property under one DISPID.
    LPOLESTR name = const_cast<LPOLESTR>(L"project");
    // Starts at 0, which is not the expected answer, so a call that leaves it untouched cannot
    // pass the check below.
    DISPID id = 0;
    // The name is asked for in lower case while the member is declared as "Project", so this also
    // pins that the look-up ignores case.
    ASSERT_EQ(com::idl::GetIDsOfNames(itf, &name, 1, &id), S_OK);
    EXPECT_EQ(id, 1);
    // DISPID 1 alone is ambiguous here; the invoke kind has to select the accessor, so the two
    // look-ups must not give the same result.
    EXPECT_NE(itf.Find(1, DISPATCH_PROPERTYGET), itf.Find(1, DISPATCH_PROPERTYPUT));
}

TEST(Harbinex20, ClassesAndLibrary) {
    const com::idl::CoclassInfo& server = coclass::QorPmServer();
    EXPECT_EQ(*server.clsid, CLSID_QorPmServer);
    EXPECT_EQ(std::wstring(server.help), L"QorPmServer Class");
    EXPECT_EQ(std::wstring(server.progId), L"Harbinex20.QorPmServer.20");
    EXPECT_EQ(std::wstring(server.versionIndependentProgId), L"Harbinex20.QorPmServer");
    // Compares addresses: the class has to refer to the very object that Describe() returns, not
    // to an equal copy. This also needs Describe() to return the same object on each call.
    EXPECT_EQ(server.DefaultInterface(), &IQorPmServer::Describe());
    EXPECT_EQ(server.DefaultSource(), &_IQorPmServerEvents::Describe());

    const com::idl::CoclassInfo& project = coclass::QorPrProject();
    EXPECT_EQ(*project.clsid, CLSID_QorPrProject);
    EXPECT_EQ(std::wstring(project.help), L"QorPrProject Class");
    EXPECT_EQ(std::wstring(project.progId), L"Harbinex20.QorPrProject.20");
    EXPECT_EQ(std::wstring(project.versionIndependentProgId), L"Harbinex20.QorPrProject");
    EXPECT_EQ(project.typeFlags, TYPEFLAG_FCANCREATE);  // creatable; no aggregatable flag
    EXPECT_EQ(project.DefaultInterface(), &IQorPrProject::Describe());
    // Unlike the server class, the project class has no default event interface, and null is how
    // that is reported.
    EXPECT_EQ(project.DefaultSource(), nullptr);

    const com::idl::LibraryInfo& lib = typelib::Harbinex20();
    EXPECT_EQ(*lib.libid, LIBID_Harbinex20);
    EXPECT_EQ(std::wstring(lib.name), L"Harbinex20");
    EXPECT_EQ(std::wstring(lib.help), L"Harbinex 20.0 Type Library");
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 0);
    // Agrees with the three interfaces and two classes in the ids list below; the library's own
    // GUID is not an entry. Adding an interface or a class changes this number.
    EXPECT_EQ(lib.entryCount, 5u);
    // The look-ups by GUID must also lead to the same objects as the direct accessors, so these
    // two checks compare addresses again.
    EXPECT_EQ(com::idl::FindInterface(IID_IQorPrProject), &IQorPrProject::Describe());
    EXPECT_EQ(com::idl::FindCoclass(CLSID_QorPmServer), &server);

    // All GUIDs of the library are distinct.
    const GUID* ids[] = {&LIBID_Harbinex20,  &IID_IQorPmServer,  &DIID__IQorPmServerEvents,
                         &IID_IQorPrProject, &CLSID_QorPmServer, &CLSID_QorPrProject};
    // Starting j at i + 1 visits each pair once and never compares an id with itself; six ids give
    // 15 pairs. A GUID added to the library has to be added to ids to be covered.
    for (size_t i = 0; i < std::size(ids); ++i)
        for (size_t j = i + 1; j < std::size(ids); ++j) EXPECT_NE(*ids[i], *ids[j]);
}

}  // namespace
