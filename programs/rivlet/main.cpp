// rivlet: records a crash report it is given and forwards it to the outbox beside the dump.
//
// The crash reporter starts it with the report's command line (docs/crash-reports.md). rivlet
// appends a record of its arguments to "rivlet.log" in the dump's folder and moves the dump,
// with a copy of the record, into the folder "outbox" there, under a name of its own, so that
// the next crash does not overwrite it. It exits 0 when it recorded the report, 1 when the
// report named no dump folder it could write to.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win/file.h"
#include "platform/win/format.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/text_file.h"
#include "programs/cli.h"

namespace {

std::wstring Quote(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += L'\\';
        if (c == L'\n') {
            out += L"\\n";
            continue;
        }
        out += c;
    }
    return out + L"\"";
}

std::wstring FolderOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

bool Append(const std::wstring& path, const std::wstring& text) {
    win::TextFile file;
    return file.Open(path, win::TextFile::Mode::Append) && file.Write(text) && file.Close();
}

}  // namespace

const char kUsage[] =
    "Usage: rivlet /DMP DUMP [ARGUMENT...]\n"
    "       rivlet --help | --version\n"
    "\n"
    "The crash-report sender the server starts after a crash. It appends a record of its\n"
    "arguments to rivlet.log in the dump's folder and moves the dump, with a copy of the\n"
    "record, into outbox/ there. Exit status: 0 recorded, 1 no dump folder it could write to.\n";

int main(int argc, char** argv) {
    if (argc == 2 && qor_cli::AnswerStandardOption(argv[1], "rivlet", kUsage)) return 0;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(win::FromUtf8(argv[i]));
    std::wstring dump;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == L"/DMP") dump = args[i + 1];
    const std::wstring folder = FolderOf(dump);
    if (folder.empty()) {
        std::fputs("rivlet: no dump given (/DMP FOLDER/FILE); rivlet --help tells how to call it\n", stderr);
        return 1;
    }

    const std::wstring name = win::FormatW(L"report-%lld-%u", static_cast<long long>(std::time(nullptr)),
                                           GetCurrentProcessId());

    std::wstring record = L"REPORT " + name + L"\n";
    for (const std::wstring& a : args) record += L"ARG " + Quote(a) + L"\n";
    const std::wstring outbox = folder + L"outbox";
    CreateDirectoryW(outbox.c_str(), nullptr);
    const std::wstring sent = outbox + L"\\" + name + L".dmp";
    if (GetFileAttributesW(dump.c_str()) != INVALID_FILE_ATTRIBUTES && MoveFileExW(dump.c_str(), sent.c_str(), 0))
        record += L"SENT " + Quote(sent) + L"\n";
    else
        record += L"NODUMP\n";
    record += L"END\n";
    Append(outbox + L"\\" + name + L".txt", record);
    return Append(folder + L"rivlet.log", record) ? 0 : 1;
}
