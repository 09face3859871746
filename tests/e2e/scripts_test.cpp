// Client scripts through the project server: a torvane-sim host activates harbinex20, adds a
// project and has a script file with directives run in itself; its log shows what the
// server's script runner did in it.
#include <sstream>

#include "tests/e2e/host_driver.h"

namespace {

using namespace e2etest;

class ServerScripts : public HostSystem {
protected:
    // A host connected to the server, with the project Plant1 added and made active, and
    // the drawings A.dwg and B.dwg on disk.
    Host& StartHost() {
        Prepare(1.0);
        Host& h = Connect();
        EXPECT_NE(server, 0u);
        EXPECT_EQ(h.Command("call AddProject $pid \"Plant1\" true false"), "OK <empty>");
        EXPECT_EQ(h.Command("call SetActiveProject $pid \"Plant1\""), "OK <empty>");
        for (const char* d : {"A.dwg", "B.dwg"})
            logs.Write(d, "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
        return h;
    }
    // Adds the script text ("$A", "$B": the drawings) as a script of the host; its id, or
    // the answer of the call when it failed.
    std::string AddScript(Host& h, std::string text) {
        for (const char* d : {"A", "B"}) {
            std::string key = std::string("$") + d;
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), logs.Linux(std::string(d) + ".dwg"));
        }
        logs.Write("run.scr", text);
        std::string answer = h.Command("call AddScript $pid \"" + logs.Linux("run.scr") +
                                       "\" \"\" true false $out $out $out");
        // "OK <empty> <id> <drawing list> <post-processing text>"
        std::istringstream words(answer);
        std::string ok, result, id;
        words >> ok >> result >> id;
        return ok == "OK" ? id : answer;
    }
};

TEST_F(ServerScripts, ASegmentedScriptOpensSendsAndClosesInOrderAroundTheClientsLock) {
    Host& h = StartHost();
    // The host's log names files by their Linux paths.
    const std::string a = logs.Linux("A.dwg"), b = logs.Linux("B.dwg");
    // Paths in control commands take the "/" form, which the file layer accepts too.
    EXPECT_EQ(h.Command("call LockFiles $pid \"" + logs.Linux("A.dwg") + "\" true $out"),
              "OK <empty> <vt 8204>");
    EXPECT_EQ(h.Command("call FilesLocked $pid"), "OK TRUE");
    std::string id = AddScript(h,
                               "#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n"
                               "#QOR_PDSX_ACTIVATE $A\nthird\n#QOR_PDSX_CLOSE _N $A\nnever\n");
    ASSERT_GT(std::stoul(id), 1u) << id;
    EXPECT_EQ(h.Command("call ExecuteScript $pid " + id), "OK <empty>");
    const std::string me = h.Id();
    EXPECT_TRUE(h.LogShows({"EVENT ShowScriptDlg(" + me + ", -1)", "OPEN \"" + a + "\"\n",
                            "COMMAND \"A.dwg\" \"(COMMAND-S \\\"_.SCRIPT\\\"", "SCRIPT \"/",
                            "LINE \"first\"", "OPEN \"" + b + "\"\n",
                            "COMMAND \"B.dwg\" \"(COMMAND-S \\\"_.SCRIPT\\\"", "SCRIPT \"/",
                            "LINE \"second\"", "CALL Document[\"A.dwg\"].Activate()",
                            "COMMAND \"A.dwg\" \"(COMMAND-S \\\"_.SCRIPT\\\"", "LINE \"third\"",
                            "CLOSE \"" + a + "\" discarded", "EVENT ShowScriptDlg(" + me + ", 0)",
                            "EVENT PostScript(" + me + ", 0)", "EVENT PostScript(" + me + ", -1)"}))
        << h.Log();
    EXPECT_EQ(h.Log().find("LINE \"never\""), std::string::npos)
        << "the text after a close is not sent";
    // Locked again after the close: the host can open A only read-only; B was never locked.
    EXPECT_EQ(h.Command("call FilesLocked $pid"), "OK TRUE");
    EXPECT_EQ(h.Command("open " + logs.Linux("A.dwg")), "OK A.dwg readonly");
}

TEST_F(ServerScripts, ACancelWhileTheHostIsBusyEndsTheRunAndTellsTheClient) {
    Host& h = StartHost();
    std::string id = AddScript(h, "#QOR_PDSX_OPEN $A\nfirst\n#QOR_PDSX_OPEN $B\nsecond\n");
    ASSERT_GT(std::stoul(id), 1u) << id;
    ASSERT_EQ(h.Command("busy 600000"), "OK");
    EXPECT_EQ(h.Command("call ExecuteScript $pid " + id), "OK <empty>");
    const std::string me = h.Id();
    // The run opened A and waits for the host before it sends A's text.
    ASSERT_TRUE(
        h.LogShows({"EVENT ShowScriptDlg(" + me + ", -1)", "OPEN \"" + logs.Linux("A.dwg") + "\"\n",
                    "CALL State.IsQuiescent = 0x00000000 -> FALSE"}))
        << h.Log();
    EXPECT_EQ(h.Command("call CmdCancelled $pid 0"), "OK <empty>");
    EXPECT_TRUE(h.LogShows({"EVENT ShowScriptDlg(" + me + ", 0)", "EVENT PostScript(" + me + ", 0)",
                            "EVENT PostScript(" + me + ", -1)"}))
        << h.Log();
    EXPECT_TRUE(h.LogShows({"MSG client 0x800B 0x0 0x0"})) << h.Log();
    ASSERT_EQ(h.Command("idle"), "OK");
    EXPECT_EQ(h.Command("wait-quiescent 60000"), "OK");
    const std::string log = h.Log();
    EXPECT_EQ(log.find("_.SCRIPT"), std::string::npos) << log;
    EXPECT_EQ(log.find("LINE \""), std::string::npos) << log;
    EXPECT_EQ(log.find("B.dwg"), std::string::npos) << log;
    EXPECT_EQ(log.find("EVENT Error("), std::string::npos) << "a cancel is no error: " << log;
}

}  // namespace
