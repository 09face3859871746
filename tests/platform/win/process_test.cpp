/*
 * Runs real helper programs through the Windows process calls and checks what both sides see:
 * split arguments, environment, current folder, exit codes, waiting, process listings, start
 * times, priority and module paths. The helper proc_child takes a verb as its first argument; for
 * args, env and cwd it writes its findings to a file, which the test reads only after waiting for
 * the child to end. Children started with the wait verb stay alive until the test terminates them,
 * so checks on a running process do not race with its exit. Failures are checked through the last
 * error, which has to be read before another call can replace it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win/clock.h"
#include "platform/win/linux/procfs.h"
#include "process_support.h"

namespace {

using qortest::Helper;
using qortest::ReadFile;

// Cuts at each NUL and keeps empty items, so the bytes a NUL NUL b NUL give "a", "" and "b". The
// closing NUL adds no item, because the loop stops once start reaches the end of the text.
std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\0', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(CommandLine, SplitsAsTheWindowsRuntimeDoes) {
    // The literals carry C++ escaping on top of the command line's own. The 2n case is really
    // "a\\" followed by b: two backslashes before a quote give one backslash, and the quote closes
    // the argument. The first token follows a simpler rule, where a backslash never escapes a
    // quote, so C:\path\"q"\x.exe just loses its quotes.
    struct {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"  prog\t a   b  ", {L"prog", L"a", L"b"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\\\\b c", {L"prog", L"a\\\\b", L"c"}},  // backslashes without a quote stay
        {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},  // 2n backslashes + quote: n, quote toggles
        {L"prog a\\\"b", {L"prog", L"a\"b"}},            // 2n+1 backslashes + quote: literal quote
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},      // three backslashes and a quote
        {L"prog \"\" x", {L"prog", L"", L"x"}},          // an empty argument
        {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},        // "" inside quotes is a quote
        {L"prog a\"b c\"d e", {L"prog", L"ab cd", L"e"}},  // quotes inside an argument
        {L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
        {L"\"C:\\Program Files\\A\\rivlet.exe\" /DMP \"C:\\d\\x.dmp\"",
         {L"C:\\Program Files\\A\\rivlet.exe", L"/DMP", L"C:\\d\\x.dmp"}},
        {L"C:\\path\\\"q\"\\x.exe arg", {L"C:\\path\\q\\x.exe", L"arg"}},  // no escapes in the program name
        {L"prog \"C:\\folder\\\\\"", {L"prog", L"C:\\folder\\"}},
        {L"prog /APPXML \"<A name=\\\"x\\\" v=\\\"1\\\" />\"",
         {L"prog", L"/APPXML", L"<A name=\"x\" v=\"1\" />"}},
        {L"prog \u00e4\u20ac", {L"prog", L"\u00e4\u20ac"}},
        {L"", {}},
        {L"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.line));
        EXPECT_EQ(win::SplitCommandLine(c.line), c.args);
    }
}

TEST(CreateProcess, TheChildGetsTheSplitArguments) {
    qortest::TempFolder folder;
    const std::string out = folder.path() + "/args";
    // The tail holds text a shell would expand or act on. It must arrive as typed, which shows
    // that no shell stands between the caller and the child.
    const std::wstring line =
        L"proc_child args " + win::FromUtf8(out) +
        L" \"two words\" back\\\\slash \"end\\\\\" q\\\"uote \"\" \u00e4\u20ac $HOME `x` ;|&";
    ASSERT_EQ(qortest::Run(Helper("proc_child"), line), 0u);
    // The first entry is the command line's first token, not the full path handed over as the
    // application name.
    const std::vector<std::string> expected = {
        "proc_child",           "args",  out,       "two words",
        "back\\\\slash",        "end\\", "q\"uote", "",
        "\xc3\xa4\xe2\x82\xac", "$HOME", "`x`",     ";|&"};
    EXPECT_EQ(splitNul(ReadFile(out)), expected);
}

TEST(CreateProcess, WithoutApplicationNameTheFirstTokenIsTheProgram) {
    qortest::TempFolder folder;
    const std::string out = folder.path() + "/args";
    // CreateProcessW takes a writable command line, so the text lives in a std::wstring and is
    // passed through data().
    std::wstring line = L"\"" + Helper("proc_child.exe") + L"\" args " + win::FromUtf8(out);
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // "X.exe" starts X when only that exists.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const auto args = splitNul(ReadFile(out));
    // Three items: the program, the verb and the output path. The count is asserted because
    // args[0] is read next.
    ASSERT_EQ(args.size(), 3u);
    // The child sees the name as it was written, with .exe, although the file that was started has
    // no such ending.
    EXPECT_EQ(args[0], win::ToUtf8(Helper("proc_child.exe")));

    // The program's name is looked up without regard to case, as every path is.
    std::wstring upper = Helper("PROC_CHILD.EXE");
    EXPECT_EQ(qortest::Run(upper, L"PROC_CHILD.EXE exit 4"), 4u);

    // A bare name is searched on PATH.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The search uses this process's own PATH, so the helper folder is put in front for the one
    // call and the old value is set again right after it.
    setenv("PATH", (std::string(QOR_TEST_HELPERS) + ":" + savedPath).c_str(), 1);
    std::wstring bare = L"proc_child exit 17";
    ASSERT_TRUE(CreateProcessW(nullptr, bare.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 17u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(CreateProcess, EnvironmentAndCurrentFolder) {
    qortest::TempFolder folder;
    const std::string out = folder.path() + "/out";
    std::wstring line = L"proc_child env QOR_PROBE " + win::FromUtf8(out);
    // An environment block is a run of NUL-terminated entries closed by one more NUL. The written
    // \0 ends OTHER=1, and the NUL the compiler adds to the literal closes the block.
    const wchar_t block[] = L"QOR_PROBE=wide \u00e4\0OTHER=1\0";
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    const std::wstring program = Helper("proc_child");
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(block), nullptr,
                               &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(ReadFile(out), "wide \xc3\xa4");

    // Without CREATE_UNICODE_ENVIRONMENT the block is read as narrow characters. It holds only
    // OTHER, so the child must report QOR_PROBE as unset.
    char narrow[] = "OTHER=1\0";
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, narrow,
                               nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(ReadFile(out), "<unset>");

    std::wstring cwd = L"proc_child cwd " + win::FromUtf8(out);
    const std::wstring where = win::FromUtf8(folder.path());
    ASSERT_TRUE(CreateProcessW(program.c_str(), cwd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               where.c_str(), &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The folder is compared with its links resolved, since the temporary folder may be reached
    // through a symbolic link while the child reports the real location.
    char real[PATH_MAX];
    ASSERT_NE(realpath(folder.path().c_str(), real), nullptr);
    EXPECT_EQ(ReadFile(out), real);
}

TEST(CreateProcess, ExitCodes) {
    const std::wstring program = Helper("proc_child");
    // 255 is the largest status a Linux process can pass on by exiting normally. An aborted child
    // must report 3, as the Windows runtime does, although on Linux abort ends a process by a
    // signal.
    struct {
        const wchar_t* line;
        DWORD code;
    } cases[] = {
        {L"proc_child exit 0", 0},      {L"proc_child exit 7", 7},
        {L"proc_child exit 255", 255},  {L"proc_child exitprocess 42", 42},
        {L"proc_child terminate 9", 9}, {L"proc_child abort", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qortest::Run(program, c.line), c.code) << win::ToUtf8(c.line);
}

TEST(CreateProcess, WaitingAndTerminating) {
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(qortest::Start(Helper("proc_child"), L"proc_child wait", pi));
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    DWORD code = 0;
    // The call succeeds for a running process too; STILL_ACTIVE in the code is what tells that it
    // has not ended.
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    // The thread handle follows the life of the process: unsignalled while the child runs,
    // signalled after it is terminated below.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
    {
        // A long time-out on the test clock passes at once.
        win::clock::ScopedTimeScale fast(1000.0);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    }

    // The snapshot lists the child with this process as its parent.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W e{};
    // The size must be filled in before the first call; a wrong one is refused with
    // ERROR_BAD_LENGTH.
    e.dwSize = sizeof e;
    bool found = false, self = false;
    // The walk does not stop at the child, because only running off the end of the list sets the
    // ERROR_NO_MORE_FILES checked afterwards.
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
        if (e.th32ProcessID == pi.dwProcessId) {
            found = true;
            EXPECT_EQ(e.th32ParentProcessID, GetCurrentProcessId());
            EXPECT_STREQ(e.szExeFile, L"proc_child");
            EXPECT_EQ(e.cntThreads, 1u);
        }
        if (e.th32ProcessID == GetCurrentProcessId()) self = true;
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(found);
    EXPECT_TRUE(self);
    EXPECT_EQ(WaitForSingleObject(snap, 0), WAIT_FAILED);  // not waitable
    CloseHandle(snap);

    // A second handle through OpenProcess is the same process object.
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
    ASSERT_NE(opened, nullptr);
    // 1234 does not fit in the eight bits of a Linux exit status, which would leave 210 (1234 - 4
    // * 256). The code must therefore be remembered apart from that status, and the handle opened
    // separately has to see it as well.
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 1234));
    HANDLE both[] = {pi.hProcess, pi.hThread};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 1234u);  // kept whole
    // A process that has ended cannot be terminated again.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    FILETIME created, ended, kernel, user;
    ASSERT_TRUE(GetProcessTimes(pi.hProcess, &created, &ended, &kernel, &user));
    EXPECT_GE(win::FileTimeToInt64(ended), win::FileTimeToInt64(created));
    CloseHandle(opened);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(CreateProcess, ClosingHandlesLeavesTheChildRunningAndReaped) {
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(qortest::Start(Helper("proc_child"), L"proc_child wait", pi));
    // The id is all that remains for finding the child once both handles are closed.
    const DWORD pid = pi.dwProcessId;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The child is still known after its last handle is gone: it can be opened by id, ended and
    // asked for its exit code.
    HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(again, 5));
    EXPECT_EQ(WaitForSingleObject(again, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(again);
    // Reaped: no zombie is left under this id.
    EXPECT_EQ(kill(pid_t(pid), 0), -1);
}

TEST(OpenProcess, AProcessThisOneDidNotStart) {
    // Started behind the layer's back, so it is not known as a child.
    char program[] = "/bin/sleep";
    char arg[] = "30";
    char* argv[] = {program, arg, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    // The end of such a process can be waited for, but its exit code is not available, so the call
    // fails rather than make one up.
    EXPECT_FALSE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(h);
    int status = 0;
    // waitpid returns the id only if nobody has collected the child yet, so this also shows that
    // waiting on the handle left that to the code that spawned it.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);

    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // This value is far above the highest process id Linux hands out, so no process can have it.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0u), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateProcess, BadInputFailsWithClearCodes) {
    qortest::TempFolder folder;
    const std::string plain = folder.path() + "/plain.txt";
    { std::ofstream(plain) << "not a program"; }
    const std::wstring helper = Helper("proc_child");
    const std::wstring folderW = win::FromUtf8(folder.path());
    // An empty app, line or cwd is passed as a null pointer in the loop below. With a null app the
    // program comes from the command line, and with a null cwd the child inherits the current
    // folder.
    struct {
        const char* what;
        std::wstring app;
        std::wstring line;
        std::wstring cwd;
        DWORD error;
    } cases[] = {
        {"missing program", folderW + L"/nothing", L"nothing", L"", ERROR_FILE_NOT_FOUND},
        {"missing folder", folderW + L"/no/such/prog", L"prog", L"", ERROR_PATH_NOT_FOUND},
        {"a folder", folderW, L"x", L"", ERROR_ACCESS_DENIED},
        {"not executable", win::FromUtf8(plain), L"x", L"", ERROR_ACCESS_DENIED},
        {"bare name not on PATH", L"", L"qor-no-such-program-here arg", L"", ERROR_FILE_NOT_FOUND},
        {"no program at all", L"", L"", L"", ERROR_INVALID_PARAMETER},
        {"bad current folder", helper, L"proc_child exit 0", folderW + L"/missing", ERROR_DIRECTORY},
        {"unknown drive", L"Q:\\tools\\prog.exe", L"prog", L"", ERROR_INVALID_DRIVE},
        {"unknown drive on the command line", L"", L"Q:\\tools\\prog.exe arg", L"", ERROR_INVALID_DRIVE},
        {"bad character", folderW + L"\\a|b.exe", L"x", L"", ERROR_INVALID_NAME},
        {"bad current folder name", helper, L"proc_child exit 0", L"\\tmp\\a?b", ERROR_INVALID_NAME},
    };
    // Not const, because CreateProcessW needs a writable pointer into c.line.
    for (auto& c : cases) {
        PROCESS_INFORMATION pi{};
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // Cleared so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(c.app.empty() ? nullptr : c.app.c_str(),
                                    c.line.empty() ? nullptr : c.line.data(), nullptr, nullptr, FALSE,
                                    0, nullptr, c.cwd.empty() ? nullptr : c.cwd.c_str(), &si, &pi))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // A failed start must not leave a handle behind that a caller might go on to wait on or
        // close.
        EXPECT_EQ(pi.hProcess, nullptr) << c.what;
    }
    std::wstring line = L"proc_child exit 0";
    EXPECT_FALSE(CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    PROCESS_INFORMATION pi{};
    // The startup information is null here as well, yet the unsupported flag is what gets
    // reported.
    EXPECT_FALSE(CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE,
                                CREATE_SUSPENDED, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(uintptr_t(0x999990)), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcess(nullptr, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    PROCESSENTRY32W e{};
    e.dwSize = 8;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_FALSE(Process32FirstW(snap, &e));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    CloseHandle(snap);
    // The same call now fails on the handle: a closed snapshot is recognised before the bad size
    // matters.
    EXPECT_FALSE(Process32FirstW(snap, &e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Time since boot in hundredths of a second, for telling when the clock tick that start times are
// counted in has moved on. At 2 s and 570,000,000 ns the result is 200 + 57 = 257.
uint64_t bootTicksNow() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return uint64_t(t.tv_sec) * 100 + uint64_t(t.tv_nsec) / 10000000;
}

TEST(ProcessStartTime, DiffersForANewProcess) {
    uint64_t self1 = 0, self2 = 0;
    ASSERT_TRUE(win::GetProcessStartTime(GetCurrentProcessId(), &self1));
    ASSERT_TRUE(win::GetProcessStartTime(GetCurrentProcessId(), &self2));
    EXPECT_EQ(self1, self2);  // stable for one process
    FILETIME created, ended, kernel, user;
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user));
    // Both ways of asking must give the same number, not merely a close one.
    EXPECT_EQ(uint64_t(win::FileTimeToInt64(created)), self1);
    // A FILETIME counts 100 ns units, so the allowance is 2 seconds. It absorbs the rounding in
    // turning ticks since boot into a date.
    EXPECT_LE(self1, win::detail::procfs::NowFileTime() + 20000000ULL);
    // A process that is still running has no end time, which is reported as zero.
    EXPECT_EQ(win::FileTimeToInt64(ended), 0);
    EXPECT_FALSE(GetProcessTimes(GetCurrentProcess(), &created, nullptr, &kernel, &user));

    PROCESS_INFORMATION a{};
    ASSERT_TRUE(qortest::Start(Helper("proc_child"), L"proc_child wait", a));
    uint64_t startA = 0, probe = 0;
    ASSERT_TRUE(win::GetProcessStartTime(a.dwProcessId, &startA));
    // Equal values are allowed, because two processes started within the same tick share a start
    // time.
    EXPECT_GE(startA, self1);
    TerminateProcess(a.hProcess, 0);
    WaitForSingleObject(a.hProcess, INFINITE);
    EXPECT_FALSE(win::GetProcessStartTime(a.dwProcessId, &probe));  // gone
    CloseHandle(a.hProcess);
    CloseHandle(a.hThread);
    // The start time counts clock ticks: let one pass before the next process starts.
    const uint64_t tick = bootTicksNow();
    while (bootTicksNow() < tick + 2) Sleep(1);
    PROCESS_INFORMATION b{};
    ASSERT_TRUE(qortest::Start(Helper("proc_child"), L"proc_child wait", b));
    uint64_t startB = 0;
    ASSERT_TRUE(win::GetProcessStartTime(b.dwProcessId, &startB));
    // Strictly greater, unlike the check against this process. The loop above waited for the
    // counter to rise by two: the first step may come right after the reading, but the second
    // guarantees that a whole tick has passed.
    EXPECT_GT(startB, startA);
    TerminateProcess(b.hProcess, 0);
    WaitForSingleObject(b.hProcess, INFINITE);
    CloseHandle(b.hProcess);
    CloseHandle(b.hThread);
    EXPECT_FALSE(win::GetProcessStartTime(0, &startB));
}

// On Linux a nice value belongs to a thread, so a thread id is accepted here. An error returns -1,
// which is also a valid nice value; errno is cleared first so that the two can be told apart.
int niceOf(pid_t tid) {
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(tid));
}

TEST(PriorityClass, IsProcessWideAndAppliedAsNice) {
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    // A thread that already runs follows the process's class.
    std::atomic<pid_t> other{0};
    std::atomic<bool> stop{false};
    // The thread publishes its id and then idles. The wait for a nonzero id below makes sure it is
    // already running before the first class change.
    std::thread t([&] {
        other = pid_t(gettid());
        while (!stop) Sleep(1);
    });
    while (other == 0) Sleep(1);
    // Without privilege Linux normally refuses to lower a nice value, so going from 5 to -5 could
    // not be seen. The nice values are checked only for root, the reported class for everyone.
    const bool privileged = geteuid() == 0;
    // Normal comes last, so the process leaves the loop with its starting class, which the check
    // after the rejected value relies on.
    struct {
        DWORD cls;
        int nice;
    } cases[] = {
        {BELOW_NORMAL_PRIORITY_CLASS, 5},
        {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {IDLE_PRIORITY_CLASS, 19},
        {NORMAL_PRIORITY_CLASS, 0},
    };
    for (const auto& c : cases) {
        // Raising the priority may be refused by the system; the call succeeds all the same.
        EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), c.cls));
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.cls);
        if (privileged) {
            EXPECT_EQ(niceOf(pid_t(gettid())), c.nice);
            // Setting the nice value of one thread does not touch the others on Linux, so this
            // fails if only the calling thread was changed.
            EXPECT_EQ(niceOf(other), c.nice);
        }
    }
    stop = true;
    // A std::thread that is still joinable when destroyed ends the program, so it is stopped and
    // joined before the remaining checks.
    t.join();
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    EXPECT_FALSE(SetPriorityClass(reinterpret_cast<HANDLE>(uintptr_t(0x999990)), NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Zero is the failure value, as no priority class is zero.
    EXPECT_EQ(GetPriorityClass(nullptr), 0u);
}

TEST(ModuleFileName, ExecutableAndSharedLibrary) {
    char link[PATH_MAX];
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    ASSERT_GT(n, 0);
    std::wstring expected = win::FromUtf8(std::string(link, size_t(n)));
    for (wchar_t& c : expected)
        if (c == L'/') c = L'\\';
    wchar_t buffer[PATH_MAX];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, PATH_MAX);
    EXPECT_EQ(std::wstring(buffer, length), expected);
    EXPECT_EQ(length, expected.size());

    // The executable's own module, found from an address in it.
    static int marker = 0;
    // A static object lies within the executable's own image; the address of a local variable
    // would be on the stack and belong to no module.
    HMODULE self = win::ModuleFromAddress(&marker);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModuleFileNameW(self, buffer, PATH_MAX), expected.size());
    EXPECT_EQ(std::wstring(buffer), expected);

    // A shared library by its handle and by an address in it.
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    ASSERT_GT(GetModuleFileNameW(libm, buffer, PATH_MAX), 0u);
    const std::wstring libmPath = buffer;
    EXPECT_EQ(libmPath.substr(libmPath.rfind(L'\\') + 1), L"libm.so.6");
    EXPECT_EQ(libmPath[0], L'\\');
    // The address lookup must give the very handle dlopen returned, so that the two can be
    // compared and used alike.
    HMODULE byAddress = win::ModuleFromAddress(dlsym(libm, "cos"));
    EXPECT_EQ(byAddress, libm);
    dlclose(libm);

    // Too small: the cut-off path, NUL-terminated, and the buffer size.
    wchar_t tiny[5];
    // The result is the buffer size, not the text length: four characters and the NUL fill the
    // five places. A return equal to the size is thus the sign of a cut-off path.
    EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(tiny), expected.substr(0, 4));
    EXPECT_EQ(win::ModuleFromAddress(nullptr), nullptr);
}

}  // namespace
