// The drawing synchronisation, shown with real processes: sample drawings are made on the
// spot, a torvane-sim host activates the project server, adds a project, opens its database
// and adds the drawings, waits until the database is idle and the rows per table are shown;
// then one drawing changes on disk and its rows are shown rewritten.
//
// Everything happens in a private folder (its own registry and runtime folders, so the user's
// registrations are not touched), which is printed at the end. The host is driven through a
// control file; it writes each answer to its log, where this program reads it.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/fenwold/ut_file.h"
#include "libs/gravmere/command.h"
#include "libs/gravmere/connect_string.h"
#include "libs/ostlin/model.h"
#include "libs/samples/drawing_writer.h"
#include "libs/samples/mini_drawing.h"
#include "libs/samples/sample_model.h"
#include "platform/win/clock.h"
#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/kernel.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/shown_path.h"
#include "programs/cli.h"

namespace {

constexpr DWORD kPatienceMs = 120000;
const wchar_t kProvider[] = L"Microsoft.ACE.OLEDB.12.0";

void Say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string Drawing(int copies) {
    QorEcDatabase model;
    model.setFromTo(true);
    if (copies == 0) {
        samples::FillMiniDrawing(model);
    } else {
        samples::FillSampleModel(model, copies);
        samples::UseColumnNamesInLevels(model);
    }
    return samples::WriteDrawing(model);
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    QorUtFile file;
    return file.Open(path, 1) &&
           QorUtFile::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// A word of a command line: in quotes (the paths here hold no quote).
std::wstring Arg(const std::wstring& text) { return L"\"" + text + L"\""; }

// A word of a control line of the host: in quotes, with \" and \\ for a quote and a backslash.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

// The environment of the programs this demonstration starts: its own registry and runtime.
std::wstring EnvironmentBlock(const std::wstring& folder) {
    std::wstring block;
    for (const char* name : {"PATH", "HOME", "LANG", "USER", "QOR_DRIVES"}) {
        if (const char* value = std::getenv(name))
            block += win::FromUtf8(std::string(name) + "=" + value) + L'\0';
    }
    std::string registry, runtime;
    win::MapPathToLinux(folder + L"\\registry", &registry);
    win::MapPathToLinux(folder + L"\\runtime", &runtime);
    block += win::FromUtf8("QOR_REGISTRY_DIR=" + registry) + L'\0';
    block += win::FromUtf8("QOR_RUNTIME_DIR=" + runtime) + L'\0';
    return block + L'\0';
}

// The command line names its files in Linux form: it is what ps shows.
bool Start(const std::wstring& program, const std::wstring& arguments, std::wstring& environment,
           PROCESS_INFORMATION* process) {
    std::wstring line = Arg(win::ShownPath(program)) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                          process) != FALSE;
}

// The host, driven through its control file; its answers come back through its log.
class Host {
public:
    Host(std::wstring folder)
        : control_(folder + L"\\control.txt"), log_(folder + L"\\torvane.log") {}

    bool Start(const std::wstring& program, std::wstring& environment) {
        WriteBytes(control_, "");
        // The host's answers are read from its log; its own output would only be protocol.
        return ::Start(program,
                       L"--quiet --control " + Arg(win::ShownPath(control_)) + L" --log " +
                           Arg(win::ShownPath(log_)),
                       environment, &process_);
    }
    // Appends a line to the host's control file.
    bool Send(const std::wstring& line) {
        QorUtFile control;
        if (!control.Open(control_, 2)) return false;
        const std::string text = win::ToUtf8(line) + "\n";
        QorUtFile::fwrite(text.data(), 1, text.size(), control);
        control.Close();
        return true;
    }
    // Sends a control line and answers the host's answer ("" when none came).
    std::wstring Command(const std::wstring& line) {
        if (!Send(line)) return {};
        ++sent_;
        for (const uint64_t until = win::clock::NowMs() + kPatienceMs; win::clock::NowMs() < until;
             Sleep(20)) {
            std::vector<std::wstring> answers = Answers();
            if (answers.size() >= sent_) return answers[sent_ - 1];
        }
        return {};
    }
    // A call of the server's method with "$pid" first; the words of the answer after "OK".
    std::vector<std::wstring> Call(const std::wstring& method, const std::wstring& arguments) {
        std::wstring answer = Command(L"call " + method + L" $pid " + arguments);
        std::vector<std::wstring> words;
        size_t at = 0;
        while (at < answer.size()) {
            size_t end = answer.find(L' ', at);
            if (end == std::wstring::npos) end = answer.size();
            if (end > at) words.push_back(answer.substr(at, end - at));
            at = end + 1;
        }
        if (words.empty() || words[0] != L"OK") {
            Say("  host answered: " + win::ToUtf8(answer));
            return {};
        }
        words.erase(words.begin());
        return words;
    }
    void Quit() {
        Send(L"quit");  // the host answers "quit" by ending, not with a line
        WaitForSingleObject(process_.hProcess, kPatienceMs);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }

private:
    std::vector<std::wstring> Answers() {
        std::vector<std::wstring> out;
        QorUtFile log;
        if (!log.Open(log_, 0)) return out;
        wchar_t buffer[4096];
        while (QorUtFile::fgetws(buffer, 4096, log)) {
            std::wstring line(buffer);
            while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
            if (line.rfind(L"ANSWER ", 0) == 0) out.push_back(line.substr(7));
        }
        return out;
    }

    const std::wstring control_, log_;
    PROCESS_INFORMATION process_{};
    size_t sent_ = 0;
};

// Rows per drawing of every drawing table, read on a connection of its own.
std::map<std::string, std::map<int, int>> RowsPerTable(const std::wstring& database) {
    std::map<std::string, std::map<int, int>> out;
    std::wstring connect;
    QorOleDbHelper::FormatConnectString(connect, database.c_str(), nullptr, nullptr, kProvider,
                                        nullptr, nullptr);
    std::unique_ptr<QorOleDbConnection> c(
        QorOleDbConnectionCache::GetCacheManager()->Connect(connect, false));
    if (!c || !c->IsConnected()) return out;
    for (const std::string& table : samples::DrawingTables()) {
        QorOleDbCommand query;
        query.SetConnection(c.get());
        query.SetCommandText(
            win::FromUtf8("SELECT [DWGIX], COUNT(*) FROM [" + table + "] GROUP BY [DWGIX]"));
        if (query.Execute() != kStatusOk) continue;
        auto& counts = out[table];
        while (query.FetchNext() == kStatusOk) counts[query.FieldAsLong(1)] = query.FieldAsLong(2);
    }
    c->Close();
    return out;
}

void ShowRows(const std::map<std::string, std::map<int, int>>& before,
              const std::map<std::string, std::map<int, int>>& now, const std::vector<int>& drawings) {
    std::string head = "  table        ";
    for (int d : drawings)
        head += win::ToUtf8(win::FormatW(L"%14s", win::FormatW(L"drawing %d", d).c_str()));
    Say(head);
    for (const std::string& table : samples::DrawingTables()) {
        std::string line = win::ToUtf8(win::FormatW(L"  %-13S", table.c_str()));
        for (int d : drawings) {
            auto count = [&](const std::map<std::string, std::map<int, int>>& rows) {
                auto t = rows.find(table);
                if (t == rows.end()) return 0;
                auto n = t->second.find(d);
                return n == t->second.end() ? 0 : n->second;
            };
            const int was = count(before), is = count(now);
            line += was == is || before.empty() ? win::ToUtf8(win::FormatW(L"%14d", is))
                                                : win::ToUtf8(win::FormatW(L"%6d -> %-4d", was, is));
        }
        Say(line);
    }
}

}  // namespace

const char kUsage[] =
    "Usage: sync-demo [--help | --version]\n"
    "\n"
    "Shows the drawing synchronisation with real processes: makes three sample drawings in a\n"
    "private folder, starts a torvane-sim host that activates harbinex20 (with a registry and\n"
    "runtime folder of its own, so your registrations stay untouched), keeps a project database\n"
    "in step with the drawings, prints its rows, changes one drawing and prints them again.\n"
    "The folder stays for a look afterwards.\n";

int main(int argc, char** argv) {
    if (int code = qor_cli::NoArguments(argc, argv, "sync-demo", kUsage); code >= 0) return code;
    // The private folder and the sample drawings.
    std::wstring temp;
    if (win::GetPrivateTempFolder(&temp) != ERROR_SUCCESS) return 1;
    const std::wstring folder = temp + L"\\sync-demo-" + std::to_wstring(GetCurrentProcessId());
    // The runtime folder is made by the first process that needs it (it must be private).
    for (const wchar_t* sub : {L"", L"\\registry", L"\\plant"})
        CreateDirectoryW((folder + sub).c_str(), nullptr);
    const std::wstring plant = folder + L"\\plant";
    const std::wstring database = plant + L"\\plant's project.mdb";
    struct Sample {
        const wchar_t* name;
        int id;
        int copies;
    };
    const Sample samples[] = {{L"motor's control.dwg", 1, 0},
                              {L"panel.dwg", 2, 4},
                              {L"wiring.dwg", 3, 8}};
    for (const Sample& s : samples) {
        if (!WriteBytes(plant + L"\\" + s.name, Drawing(s.copies))) return 1;
    }
    Say("Three sample drawings made in " + win::ShownPathUtf8(plant));

    // The programs: the server and the host stand-in beside this one.
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    const std::wstring programs = QorUtFile::GetPath(QorUtFile::GetPath(self, false), true);
    const std::wstring server = programs + L"harbinex20\\harbinex20";
    const std::wstring torvane = programs + L"torvane-sim\\torvane-sim";
    std::wstring environment = EnvironmentBlock(folder);
    PROCESS_INFORMATION reg{};
    if (!Start(server, L"-RegServerPerUser", environment, &reg)) {
        Say("harbinex20 cannot be started");
        return 1;
    }
    WaitForSingleObject(reg.hProcess, kPatienceMs);
    CloseHandle(reg.hProcess);
    CloseHandle(reg.hThread);

    Host host(folder);
    if (!host.Start(torvane, environment)) {
        Say("torvane-sim cannot be started");
        return 1;
    }
    Say("A torvane-sim host starts and connects to the project server, which activation starts for it\n"
        "(harbinex20, registered in this demonstration's own registry). The host adds the project PLANT,\n"
        "opens its database and adds the three drawings; the server reads them into the database.");
    host.Command(L"connect Harbinex20.QorPmServer");
    bool ok = !host.Call(L"AddProject", L"\"PLANT\" true true").empty() &&
              !host.Call(L"OpenProjectDb", L"\"PLANT\" \"" + std::wstring(kProvider) + L"\" " +
                                               Quoted(database) + L" \"\"")
                   .empty();
    for (const Sample& s : samples) {
        ok = ok && !host.Call(L"AddProjectFile", L"\"PLANT\" " + Quoted(plant + L"\\" + s.name) +
                                                     L" " + std::to_wstring(s.id) + L" true")
                        .empty();
    }
    if (!ok) {
        host.Quit();
        return 1;
    }
    auto waitIdle = [&](const std::function<bool()>& also) {
        const uint64_t start = win::clock::NowMs();
        for (const uint64_t until = start + kPatienceMs; win::clock::NowMs() < until; Sleep(250)) {
            std::vector<std::wstring> w = host.Call(L"IsProjectDbIdle", L"\"PLANT\" $out $out");
            if (w.size() >= 3 && w[1] == L"3" && w[2] == L"3" && also())
                return win::clock::NowMs() - start;
        }
        return uint64_t(0);
    };
    uint64_t took = waitIdle([] { return true; });
    Say(win::ToUtf8(win::FormatW(L"the project database is idle after %llu ms; rows per table:",
                                 static_cast<unsigned long long>(took))));
    const std::vector<int> ids = {1, 2, 3};
    const auto first = RowsPerTable(database);
    ShowRows({}, first, ids);

    // One drawing changes on disk; the server's folder watcher sees it.
    if (!WriteBytes(plant + L"\\panel.dwg", Drawing(2))) return 1;
    Say("panel.dwg changed on disk (half its devices removed)");
    took = waitIdle([&] { return RowsPerTable(database) != first; });
    Say(win::ToUtf8(win::FormatW(L"its rows were rewritten after %llu ms; rows per table:",
                                 static_cast<unsigned long long>(took))));
    ShowRows(first, RowsPerTable(database), ids);

    host.Quit();
    Say("The project database (" + win::ShownPathUtf8(database) + ") and the host's log stay in " +
        win::ShownPathUtf8(folder) + " for a look afterwards.");
    return took != 0 ? 0 : 1;
}
