// Fuzz target: the input is a script file. Preparation must end; on success its segments
// keep the invariants of server/script/script.h (not one plain segment without text, every
// directive segment names an existing drawing, every file is registered), and the script
// leaves no temporary file behind once deleted. The folder holds drawings "A.dwg" and
// "b.dwg" and a script "next.scr" that fire-off lines may name; "$D" in the input stands for
// that folder (see the corpus).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/fenwold/ut_file.h"
#include "platform/win/file.h"
#include "server/script/script.h"

namespace {

namespace fs = std::filesystem;

// A private scratch folder, removed when the process ends.
const fs::path& Folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "qor-script-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) abort();
        fs::path f = pattern;
        static const std::string* const removeAtExit = new std::string(pattern);  // outlives statics
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*removeAtExit, ec);
        });
        fs::create_directories(f / "tmp");
        setenv("TMPDIR", (f / "tmp").c_str(), 1);
        std::ofstream(f / "A.dwg") << "d";
        std::ofstream(f / "b.dwg") << "d";
        std::ofstream(f / "next.scr")
            << "#QOR_PDSX_CLOSE " + f.string() + "/A\nxq_fireoff_scr_oem next\nT\n";
        return f;
    }();
    return folder;
}

const QorPmScriptExpressionMap& Map() {
    static const QorPmScriptExpressionMap map = [] {
        QorPmScriptExpressionMap m;
        m.Add(L"(o)", L"#QOR_PDSX_OPEN_SDI", L"_Y");
        m.Add(L"(c)", L"#QOR_PDSX_CLOSE", L"");
        m.Add(L"(x)", L"", L"");
        return m;
    }();
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    const fs::path scriptPath = folder / "main.scr";
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("$D"); at != std::string::npos;
         at = text.find("$D", at + folder.string().size()))
        text.replace(at, 2, folder.string());
    std::ofstream(scriptPath, std::ios::binary | std::ios::trunc) << text;
    std::error_code ec;

    {
        QorPmScript script(1, 0, Map());
        bool ok = script.Prepare(win::LinuxPathToWindows(scriptPath.string()));
        const auto& segs = script.Segments();
        const auto& temps = script.TemporaryFiles();
        auto registered = [&](const std::wstring& f) {
            for (const auto& t : temps) {
                if (t == f) return true;
            }
            return false;
        };
        if (ok) {
            if (script.State() != QOR_PM_SCRIPT_PREPARED || segs.empty()) abort();
            if (segs.size() == 1 && segs[0].handler == nullptr && segs[0].scriptFile.empty())
                abort();
            for (const QorPmScriptSegment& s : segs) {
                if ((s.handler != nullptr) != !s.drawing.empty()) abort();
                if (s.handler != nullptr && !QorUtFile::FileExists(s.drawing)) abort();
                if (!s.scriptFile.empty() && !registered(s.scriptFile)) abort();
            }
            if (!script.WholeScriptFile().empty() && !registered(script.WholeScriptFile())) abort();
        }
    }
    // Everything the script made is gone with it.
    for (const auto& e :
         fs::directory_iterator(folder / "tmp" / ("qor-" + std::to_string(geteuid())), ec)) {
        (void)e;
        abort();
    }
    return 0;
}
