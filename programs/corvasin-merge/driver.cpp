// corvasin-merge's commands (driver.h).
#include "programs/corvasin-merge/driver.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "merge/corvasin_module.h"
#include "merge/merge_manager.h"
#include "merge/report_place.h"
#include "platform/ui/backend.h"
#include "platform/ui/terminal.h"
#include "platform/win/console.h"
#include "platform/win/file.h"
#include "platform/win/strings.h"
#include "qor_version.h"

namespace corvasin_merge {

namespace {

// Turns a command line into one run of the merge engine and the engine's answer into printed lines
// and an exit status. Run picks the command by the first word; the command parses the rest into an
// Arguments, takes the options it knows, and has finish refuse what is left. Only then are the
// terminal backend and a CDbMergeManager set up, so a Usage thrown for a bad command line reaches
// Run before the engine has done anything. The Ctrl-C handler can get no context of its own, so it
// shares the running backend with the merge command through globals under one mutex.
constexpr const char* kHelp = R"(Usage:
  corvasin-merge merge SOURCE [--catalog DB] [--plc DB] [--footprint DB] [--panel FOLDER]
                       [--map FILE] [--mfg NAME] [options]
  corvasin-merge validate -C|-F|-P DATABASE [--destination]
  corvasin-merge remove -C|-F|-P DATABASE MANUFACTURER
  corvasin-merge wizard [SOURCE] [--catalog DB] [--plc DB] [--footprint DB] [--panel FOLDER]
                        [--map FILE]
  corvasin-merge --help | --version

merge      Merges SOURCE into each destination given: a catalog, PLC or footprint database,
           and copies the panel drawings of the folder SOURCE into FOLDER. The source is
           opened exclusively; each database block writes its report beside its destination
           (the destination's name with ".log" in place of its last four characters).
  --catalog DB, --plc DB, --footprint DB   the destination databases (at least one, or --panel)
  --panel FOLDER          the destination folder of the panel-drawing copy
  --map FILE              the map file (default: CorvasinUtil.map beside the engine); a
                          FILE that exists neither here nor beside the engine is an error
  --mfg NAME              suffix of the catalog's pin-list and terminal-property tables
  --keep-existing         keep destination rows that exist already (default: overwrite)
  --keep-user-fields, --keep-text-values, --keep-web-links
                          keep these columns of existing component rows when overwriting
  --no-log                write no reports
  --bulk                  replace the tables with set-based statements (no map file, no row
                          counts, no source backup; the source is only read, and shared)
  --title TEXT            the progress window's caption
  --progress auto|in-place|lines|none
                          how the progress is drawn on standard error (auto: in place on a
                          terminal, else not at all)
validate   Checks one database: -C catalog, -F footprint, -P PLC. The report goes beside it
           (marked as a source's, or as a destination's with --destination).
remove     Deletes a manufacturer's rows from every table of a catalog database (-C) and drops
           its "_PINLIST_" and "_TERMPROPS_" tables (an empty name, or one holding "[" or "]",
           is refused); from a PLC database (-P) drops its tables and deletes its rows of
           PLC_Manufacturer and MFG_Alias (a name of MFG_Alias stands for the manufacturer
           behind it); from a footprint database (-F) drops the table of its name.
wizard     Opens the merge wizard in a window, with the databases given filled in; it needs a
           display (without one it says so and ends with status 2).

Exit status:
  0    done: every table merged (every file copied), the database is valid, or removed
  1    failed: a database could not be opened, read or validated, a destination is
       read-only, the source is empty or the destination itself, the --map file does not
       exist; the database is not valid; the removal was refused, failed or found nothing
  2    the command line is not understood
  3    merged with failures: the run went through, but some tables (or folders and files of
       the panel copy) failed or kept rows that failed; standard error says how many, the
       reports say which and why
  130  cancelled

Reports: a database's report is its name with ".log" in place of its extension
("cat.mdb" gives "cat.log"). A file of that name that is not a report of this database (a
database, another database's report, any other file) is never replaced: the report then
takes the first free name of "NAME.log", "NAME-2.log", ... (NAME the database's whole file
name), and the "report:" line says which. A run that did not merge everything keeps the last
report of a run that did as "....last-good.log".

Ctrl-C while a merge runs presses Cancel in its progress window: the table in work stops, its
report says so, and no further block starts. A second Ctrl-C ends the program at once.
)";

// Held by onCtrlC for the whole of its Interrupt call, so a CtrlCScope that is ending waits here
// and the backend cannot go away in the middle of that call.
std::mutex g_mu;
ui::terminal::Backend* g_terminal = nullptr;  // guarded by g_mu: the backend of the running merge
// Counts the Ctrl-C presses of the current merge; CtrlCScope sets it back to 0, so each merge has
// its own first press.
int g_interrupts = 0;                         // guarded by g_mu

// Answers TRUE when the press was used up as a Cancel and FALSE to let the default handling end
// the process. The kind of control event is not looked at.
BOOL onCtrlC(DWORD) {
    std::lock_guard<std::mutex> lock(g_mu);
    // The old count is tested: the first press sees 0 and goes on to Interrupt, the second sees 1
    // and answers FALSE. With no merge running the null test comes first and nothing is counted.
    if (g_terminal == nullptr || g_interrupts++ > 0) return FALSE;  // ends the program
    g_terminal->Interrupt();
    return TRUE;
}

// Gives the full Windows path of a UTF-8 argument. When the conversion fails the argument is
// passed on as typed, so it is the later opening of the file that fails, not the parsing.
std::wstring windowsPath(const std::string& arg) {
    std::wstring w = win::FromUtf8(arg);
    std::wstring full;
    return win::FullWindowsPath(w, &full) == ERROR_SUCCESS ? full : w;
}

// The reverse of windowsPath, for messages and report lines. A path that has no Linux form is
// shown as it stands, in UTF-8, so a message never loses its file name.
std::string linuxPath(const CString& path) {
    std::string out;
    return win::MapPathToLinux(path.view(), &out) == ERROR_SUCCESS ? out : win::ToUtf8(path.str());
}

// Thrown for a command line that is not understood; Run catches it, prints the message and returns
// kExitUsage.
struct Usage {
    std::string message;
};

// The command line of one command: positional arguments, flags and valued options.
class Arguments {
public:
    // Sorts the words after the command, args[0], into the three stores. Throws Usage when a
    // valued option is the last word and has no value.
    Arguments(const std::vector<std::string>& args, std::vector<std::string> valued)
        : valued_(std::move(valued)) {
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // The length test leaves a lone "--" positional, and the two dashes leave "-C"
            // positional too, which is how validate and remove receive their database switch.
            if (a.size() > 2 && a.rfind("--", 0) == 0) {
                std::string name = a.substr(2);
                std::string value;
                // The first "=" splits, so a value may itself hold "=": "--title=a=b" gives title
                // the value "a=b". This form is taken for every name; "--no-log=1" lands in
                // options_, where flag does not look, and finish refuses it.
                const size_t eq = name.find('=');
                if (eq != std::string::npos) {
                    value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                    options_[name] = value;
                } else if (isValued(name)) {
                    if (i + 1 >= args.size()) throw Usage{"--" + name + " needs a value"};
                    // The next word is taken whatever it looks like: "--catalog --plc" gives
                    // catalog the value "--plc". A repeated option keeps its last value.
                    options_[name] = args[++i];
                } else {
                    flags_.push_back(name);
                }
            } else {
                positional_.push_back(a);
            }
        }
    }
    // Taking a flag removes it, which is what lets finish tell known from unknown. One call
    // removes one occurrence, so a second copy of the same flag is left for finish.
    bool flag(const std::string& name) {
        for (auto it = flags_.begin(); it != flags_.end(); ++it) {
            if (*it == name) {
                flags_.erase(it);
                return true;
            }
        }
        return false;
    }
    // Takes the value out as flag does. An absent option and one with an empty value ("--plc=")
    // both give the empty string, so the commands treat both as not given.
    std::string option(const std::string& name) {
        auto it = options_.find(name);
        if (it == options_.end()) return {};
        std::string v = it->second;
        options_.erase(it);
        return v;
    }
    const std::vector<std::string>& positional() const { return positional_; }
    // Everything asked for was taken: an unknown flag or option is an error.
    void finish() const {
        // Has to run after the last flag and option call of a command, since anything not yet
        // taken by then counts as unknown.
        if (!flags_.empty()) throw Usage{"unknown option --" + flags_.front()};
        if (!options_.empty()) throw Usage{"unknown option --" + options_.begin()->first};
    }

private:
    // Decides whether the word after an option without "=" is its value. A valued name missing
    // from the command's list would become a flag, and its value a positional argument.
    bool isValued(const std::string& name) const {
        for (const auto& v : valued_) {
            if (v == name) return true;
        }
        return false;
    }
    std::vector<std::string> valued_;
    std::vector<std::string> positional_;
    std::vector<std::string> flags_;
    std::map<std::string, std::string> options_;
};

// Installs the terminal backend for one command and restores the previous one after.
class TerminalScope {
public:
    explicit TerminalScope(ui::terminal::Options options) {
        auto backend = std::make_unique<ui::terminal::Backend>(options);
        // The plain pointer is kept before ownership moves to the ui layer; it may be used only
        // while this scope lasts.
        backend_ = backend.get();
        previous_ = ui::SetBackend(std::move(backend));
    }
    ~TerminalScope() { ui::SetBackend(std::move(previous_)); }
    // A copy would put the previous backend back a second time, so neither scope can be copied.
    TerminalScope(const TerminalScope&) = delete;
    TerminalScope& operator=(const TerminalScope&) = delete;
    ui::terminal::Backend* backend() const { return backend_; }

private:
    ui::terminal::Backend* backend_;
    std::unique_ptr<ui::Backend> previous_;
};

// Routes Ctrl-C to the progress window's Cancel while a merge runs.
class CtrlCScope {
public:
    explicit CtrlCScope(ui::terminal::Backend* backend) {
        {
            // The backend is set before the handler is registered; in the other order an early
            // Ctrl-C would find null and end the program. The inner braces release g_mu before the
            // console call, as onCtrlC takes the same mutex.
            std::lock_guard<std::mutex> lock(g_mu);
            g_terminal = backend;
            g_interrupts = 0;
        }
        SetConsoleCtrlHandler(onCtrlC, TRUE);
    }
    ~CtrlCScope() {
        // The handler goes first, then the pointer. A handler call already under way either
        // finishes with the backend before the lock is gained here or finds null afterwards.
        SetConsoleCtrlHandler(onCtrlC, FALSE);
        std::lock_guard<std::mutex> lock(g_mu);
        g_terminal = nullptr;
    }
    CtrlCScope(const CtrlCScope&) = delete;
    CtrlCScope& operator=(const CtrlCScope&) = delete;
};

// Translates the --progress word; an empty one means auto, which leaves the default options
// untouched. An unknown word throws Usage.
ui::terminal::Options progressOptions(const std::string& mode) {
    ui::terminal::Options o = ui::terminal::DefaultOptions(2);
    if (mode.empty() || mode == "auto") return o;
    if (mode == "in-place") {
        o.progress = ui::terminal::Progress::kInPlace;
    } else if (mode == "lines") {
        o.progress = ui::terminal::Progress::kLines;
        // Only this mode sets its own interval, 2000 ms between updates; the others keep the
        // default one.
        o.intervalMs = 2000;
    } else if (mode == "none") {
        o.progress = ui::terminal::Progress::kNone;
    } else {
        throw Usage{"--progress takes auto, in-place, lines or none"};
    }
    return o;
}

// Says on standard error when a report could not take its usual name.
void noteUnusualReport(const CString& subject, const CString& report, std::ostream& err) {
    // The comparison ignores case because these are Windows paths: "CAT.LOG" and "cat.log" name
    // the same report and give no note.
    const CString usual = ReportPlace::usualPath(subject);
    if (usual.CompareNoCase(report) != 0) {
        err << "corvasin-merge: " << linuxPath(usual) << " is not a report of " << linuxPath(subject)
            << " and was left alone; the report is " << linuxPath(report) << "\n";
    }
}

// A file of that name in the engine's folder.
bool existsBesideEngine(const std::string& name) {
    CString folder;
    getModuleFolder(folder, corvasin::kModuleName);
    appendBackslash(folder);
    // Any answer but INVALID_FILE_ATTRIBUTES counts as found, which a folder of that name gives as
    // well.
    return GetFileAttributesW(folder + CString(win::FromUtf8(name))) != INVALID_FILE_ATTRIBUTES;
}

// Reads the report paths out of the manager's options, so it is called after merge and while the
// manager still lives. The reports go out in the order of the table below; `reports` may be null
// when the caller does not want the list.
void listReports(CDbMergeManager& m, std::ostream& out, std::ostream& err,
                 std::vector<std::string>* reports) {
    const struct {
        const CString* report;
        const CString* subject;
    } blocks[] = {{&m.options.plcLogFile, &m.options.plcDestination},
                  {&m.options.catalogLogFile, &m.options.catalogDestination},
                  {&m.options.footprintLogFile, &m.options.footprintDestination},
                  {&m.options.panelLogFile, &m.options.panelDestination}};
    for (const auto& b : blocks) {
        const CString* path = b.report;
        // An empty path stands for a block without a report and gives neither a note nor a line.
        if (path->IsEmpty()) continue;
        noteUnusualReport(*b.subject, *path, err);
        out << "report: " << linuxPath(*path) << "\n";
        if (reports) reports->push_back(linuxPath(*path));
    }
}

int runMerge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::vector<std::string>* reports) {
    Arguments a(args, {"catalog", "plc", "footprint", "panel", "map", "mfg", "title", "progress"});
    const std::string catalog = a.option("catalog");
    const std::string plc = a.option("plc");
    const std::string footprint = a.option("footprint");
    const std::string panel = a.option("panel");
    const std::string map = a.option("map");
    const std::string mfg = a.option("mfg");
    const std::string title = a.option("title");
    // A bad mode throws here, before TerminalScope has replaced any backend.
    const ui::terminal::Options progress = progressOptions(a.option("progress"));
    const bool keepExisting = a.flag("keep-existing");
    const bool keepUser = a.flag("keep-user-fields");
    const bool keepText = a.flag("keep-text-values");
    const bool keepWeb = a.flag("keep-web-links");
    const bool noLog = a.flag("no-log");
    const bool bulk = a.flag("bulk");
    a.finish();
    // Checked after finish, so a mistyped option is named first. A mistyped valued option would
    // otherwise show up as one SOURCE too many.
    if (a.positional().size() != 1) throw Usage{"merge takes one SOURCE"};
    if (catalog.empty() && plc.empty() && footprint.empty() && panel.empty()) {
        throw Usage{"merge needs --catalog, --plc, --footprint or --panel"};
    }
    // Keeps an option that was not given as an empty string instead of resolving it to a full
    // path.
    auto path = [](const std::string& p) { return p.empty() ? std::wstring() : windowsPath(p); };
    TerminalScope terminal(progress);
    // The order of these three matters when the function ends: the manager goes first, then the
    // Ctrl-C routing, and the backend that onCtrlC calls goes last.
    CtrlCScope ctrlC(terminal.backend());
    CDbMergeManager manager(false, true, false, !noLog, true, CString(), bulk);
    manager.SetOptions(!keepExisting, keepUser, keepText, keepWeb);
    if (!title.empty()) manager.SetStatusDlgTitle(CString(win::FromUtf8(title)));
    // A bare map-file name that is no file here is looked for beside the engine.
    std::wstring mapFile = path(map);
    if (!map.empty() && GetFileAttributesW(mapFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A name with a "/" says where the file is, so it is not looked for beside the engine:
        // "maps/a.map" fails here when missing, "a.map" gets the second look.
        if (map.find('/') != std::string::npos || !existsBesideEngine(map)) {
            err << "corvasin-merge: the map file " << map << " does not exist\n";
            return kExitFailed;
        }
        // The bare name replaces the full path, which points at the place where the file was just
        // not found.
        mapFile = win::FromUtf8(map);
    }
    // The paths are passed PLC first and the 0/1 switches catalog first, so the two lists do not
    // line up by position. A switch is 1 when its destination was given.
    const int result =
        manager.merge(path(a.positional()[0]).c_str(), path(plc).c_str(), path(catalog).c_str(),
                      path(footprint).c_str(), path(panel).c_str(), mapFile.c_str(), L"", true,
                      catalog.empty() ? 0 : 1, plc.empty() ? 0 : 1, footprint.empty() ? 0 : 1,
                      panel.empty() ? 0 : 1, CString(win::FromUtf8(mfg)));
    const int failures = manager.runFailures;
    out << (result == 1    ? (failures == 0 ? "merged" : "merged with failures")
            : result == -1 ? "cancelled"
                           : "failed")
        << "\n";
    // Comes before the exit status is chosen, so a failed or cancelled run lists its reports too.
    listReports(manager, out, err, reports);
    // Failures change the status only of a run that went through: result 1 with 3 failures gives
    // kExitFailures, while result -1 with 3 failures stays a cancellation.
    if (result == 1 && failures > 0) {
        err << "corvasin-merge: merged with failures: " << failures << " tables\n";
        return kExitFailures;
    }
    return ExitStatus(result);
}

// The wizard needs windows: a display, or a backend chosen through QOR_UI_BACKEND (tests).
bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QOR_UI_BACKEND"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) return true;
    }
    return false;
}

int runWizard(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              std::vector<std::string>* reports) {
    // The list has no mfg, title or progress, so for the wizard those are unknown options.
    Arguments a(args, {"catalog", "plc", "footprint", "panel", "map"});
    const std::string catalog = a.option("catalog");
    const std::string plc = a.option("plc");
    const std::string footprint = a.option("footprint");
    const std::string panel = a.option("panel");
    const std::string map = a.option("map");
    a.finish();
    if (a.positional().size() > 1) throw Usage{"wizard takes at most one SOURCE"};
    // Tested after the command line, so a wrong option is reported even without a display. The
    // status is returned directly because a Usage would add Run's hint about --help, which does
    // not help here.
    if (!haveDisplay()) {
        err << "corvasin-merge: the wizard needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is "
               "set; run it in a desktop session, or merge without it: corvasin-merge merge SOURCE "
               "--catalog DB\n";
        return kExitUsage;
    }
    auto path = [](const std::string& p) { return p.empty() ? std::wstring() : windowsPath(p); };
    const std::string source = a.positional().empty() ? std::string() : a.positional()[0];
    // The braces are needed: with parentheses this line would declare a function named manager
    // that returns a CDbMergeManager.
    CDbMergeManager manager{CString()};
    // Unlike the merge command this passes false and four zeros, and the paths only fill in the
    // wizard. No TerminalScope is set up, so the backend already in place shows the windows.
    const int result = manager.merge(path(source).c_str(), path(plc).c_str(), path(catalog).c_str(),
                                     path(footprint).c_str(), path(panel).c_str(),
                                     path(map).c_str(), L"", false, 0, 0, 0, 0, CString());
    out << (result == 1 ? "merged" : result == -1 ? "cancelled" : "failed") << "\n";
    listReports(manager, out, err, reports);
    return ExitStatus(result);
}

// Reads the last character, so "-C" gives 'C'. Everything else, an empty switch included, falls to
// "PLC"; databaseSwitch has refused wrong letters before.
const char* kindName(const std::wstring& databaseSwitch) {
    switch (databaseSwitch.empty() ? 0 : databaseSwitch.back()) {
        case L'C':
        case L'c':
            return "catalog";
        case L'F':
        case L'f':
            return "footprint";
        default:
            return "PLC";
    }
}

// Gives the switch back unchanged, dash and case included, for the engine; any other word throws
// Usage.
std::wstring databaseSwitch(const std::string& s) {
    if (s == "-C" || s == "-c" || s == "-F" || s == "-f" || s == "-P" || s == "-p")
        return win::FromUtf8(s);
    throw Usage{"expected -C, -F or -P, not " + s};
}

int runValidate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                std::vector<std::string>* reports) {
    Arguments a(args, {});
    const bool destination = a.flag("destination");
    a.finish();
    if (a.positional().size() != 2) throw Usage{"validate takes -C|-F|-P and DATABASE"};
    // The switch must come before the database: "validate cat.mdb -C" is refused here. The
    // --destination flag may stand anywhere after the command.
    const std::wstring type = databaseSwitch(a.positional()[0]);
    const std::wstring db = windowsPath(a.positional()[1]);
    TerminalScope terminal(ui::terminal::DefaultOptions(2));
    CDbMergeManager manager(false, false, false, true, true, CString(), false);
    // The last argument is true for a source, which is what is checked unless --destination was
    // given.
    const bool valid = manager.isValidDatabase(db.c_str(), type.c_str(), !destination);
    out << (valid ? "valid" : "not valid") << "\n";
    const CString log = manager.validationReportPath;
    if (!log.IsEmpty()) {
        noteUnusualReport(db.c_str(), log, err);
        out << "report: " << linuxPath(log) << "\n";
        if (reports) reports->push_back(linuxPath(log));
    }
    if (valid) return kExitDone;
    // The engine's message (a file it could not open) is on standard error already; a
    // database that opened but is not of its kind is said here.
    if (!log.IsEmpty()) {
        err << "corvasin-merge: " << linuxPath(CString(db.c_str())) << " is not a valid "
            << kindName(type) << " database; the report " << linuxPath(log)
            << " lists what is missing\n";
    }
    return kExitFailed;
}

// Has no error stream and lists no reports; its one line of output and the status are all it adds
// to what the engine says.
int runRemove(const std::vector<std::string>& args, std::ostream& out) {
    Arguments a(args, {});
    a.finish();
    // The count is three even for an empty manufacturer name, since an empty word is still a
    // positional argument; the engine gets it as given.
    if (a.positional().size() != 3) throw Usage{"remove takes -C|-F|-P, DATABASE and MANUFACTURER"};
    const std::wstring type = databaseSwitch(a.positional()[0]);
    TerminalScope terminal(ui::terminal::DefaultOptions(2));
    CDbMergeManager manager(false, false, false, false, true, CString(), false);
    const bool removed = manager.remove(windowsPath(a.positional()[1]).c_str(), type.c_str(),
                                        CString(win::FromUtf8(a.positional()[2])));
    out << (removed ? "removed" : "not removed") << "\n";
    return removed ? kExitDone : kExitFailed;
}

}  // namespace

// Maps merge's answer to the process status; 0 and every value other than 1 and -1 count as
// failed. A merge with failed tables also answers 1, so runMerge handles that case before it calls
// this.
int ExitStatus(int mergeResult) {
    switch (mergeResult) {
        case 1:
            return kExitDone;
        case -1:
            return kExitCancelled;
        default:
            return kExitFailed;
    }
}

std::string Help() { return kHelp; }

// Expects the command itself in args[0], not the program's name. Exceptions other than Usage pass
// through to the caller.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::vector<std::string>* reports) {
    try {
        if (args.empty()) throw Usage{"no command"};
        const std::string& command = args[0];
        // Help is recognised only as the first word; "merge --help" ends as an unknown option of
        // merge.
        if (command == "--help" || command == "-h" || command == "help") {
            out << kHelp;
            return kExitDone;
        }
        if (command == "--version") {
            out << "corvasin-merge " << QOR_VERSION << "\n";
            return kExitDone;
        }
        if (command == "merge") return runMerge(args, out, err, reports);
        if (command == "validate") return runValidate(args, out, err, reports);
        if (command == "remove") return runRemove(args, out);
        if (command == "wizard") return runWizard(args, out, err, reports);
        throw Usage{"unknown command " + command};
    } catch (const Usage& u) {
        err << "corvasin-merge: " << u.message << "\n(corvasin-merge --help tells how to call it)\n";
        return kExitUsage;
    }
}

}  // namespace corvasin_merge
