// CorvasinWrapper.dll as a .NET caller uses it: validations, the one-call merges and merge on
// fixture databases, null and refused texts, and the wrapper's life after Dispose.
//
// Usage: mono CorvasinWrapperTests.exe MERGE_NET_FIXTURE
// MERGE_NET_FIXTURE makes the databases (make DIR) and reads them back (query DB SQL). Each
// test runs in a folder of its own; the exit status is 1 when a check failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using CorvasinWrapper;

internal static class CorvasinWrapperTests
{
    private static string fixtureTool;
    private static string dir;
    private static int failures;

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: CorvasinWrapperTests.exe MERGE_NET_FIXTURE");
            return 2;
        }
        fixtureTool = args[0];
        Run("Validation", Validation);
        Run("CatalogMergeFollowsOverwrite", CatalogMergeFollowsOverwrite);
        Run("MergesThatFailAnswerFalse", MergesThatFailAnswerFalse);
        Run("PlcAndFootprintMerges", PlcAndFootprintMerges);
        Run("MergePassesTheEnginesResult", MergePassesTheEnginesResult);
        Run("NullTextsAreEmpty", NullTextsAreEmpty);
        Run("TextsWithNulAreRefused", TextsWithNulAreRefused);
        Run("NothingWorksAfterDispose", NothingWorksAfterDispose);
        Run("FinaliserReleasesWhatDisposeDidNot", FinaliserReleasesWhatDisposeDidNot);
        CheckForLeaks();
        Console.WriteLine(failures == 0 ? "all passed" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }

    private static void Validation()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            Check(w.IsValidSchematicDB(P("cat_src.mdb"), true), "a catalog is a catalog");
            Check(w.IsValidPlcDB(P("plc_dst.mdb"), false), "a PLC database is one");
            Check(w.IsValidFootPrintDB(P("foo_src.mdb"), true), "a footprint database is one");
            Check(File.Exists(P("foo_src.log")), "the report beside the database");
            Check(!w.IsValidFootPrintDB(P("cat_dst.mdb"), true), "a catalog is no footprint database");
            Check(File.Exists(P("cat_dst.log")), "the report of an invalid database");
            Check(!w.isValidDatabase(P("junk.mdb"), "-C", true), "plain tables make no catalog");
            Check(w.isValidDatabase(P("cat_src.mdb"), "-c", true), "the switch in any case");
            Check(!w.IsValidSchematicDB(P("missing.mdb"), true), "a missing file");
            Check(!File.Exists(P("missing.log")), "no report for a database that does not open");
        }
    }

    private static void CatalogMergeFollowsOverwrite()
    {
        const string sql = "SELECT CATALOG, DESCRIPTION FROM PARTS ORDER BY CATALOG";
        using (var w = new CDbMergeManagerWrapper())
        {
            Check(w.MergeCatlogDB("Keep", P("cat_src.mdb"), P("cat_dst.mdb"), false, false, false, false),
                  "the keeping merge");
            Equal("C1|old one,C2|new two", Query("cat_dst.mdb", sql), "existing rows kept");
            Check(File.Exists(P("cat_dst.bak")), "the destination was backed up");
            Check(File.ReadAllText(P("cat_dst.log")).Length > 0, "the report named after the destination");
            Check(!File.Exists(P("cat_src.bak")), "the source's backup was put back");
            Check(w.MergeCatlogDB("Overwrite", P("cat_src.mdb"), P("cat_dst.mdb"), true, false, false, false),
                  "the overwriting merge");
            Equal("C1|new one,C2|new two", Query("cat_dst.mdb", sql), "existing rows overwritten");
            Equal("C1|new one,C2|new two", Query("cat_src.mdb", sql), "the source is unchanged");
        }
    }

    private static void MergesThatFailAnswerFalse()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            Check(!w.MergeCatlogDB("T", P("cat_src.mdb"), P("missing.mdb"), true, false, false, false),
                  "a destination that does not open");
            string log = File.Exists(P("missing.log")) ? File.ReadAllText(P("missing.log")) : "";
            Check(log.Contains("Error: The destination database cannot be opened."), "the report says why: " + log);
            Check(!w.MergeCatlogDB("T", P("missing.mdb"), P("cat_dst.mdb"), true, false, false, false),
                  "a source that does not open");
            Check(!w.MergeCatlogDB("T", P("cat_part_src.mdb"), P("cat_dst.mdb"), true, false, false, false),
                  "a merge in which a table failed");
            Check(Query("cat_dst.mdb", "SELECT CATALOG FROM PARTS WHERE CATALOG = 'C7'") == "C7",
                  "the table that could be merged was: " + Query("cat_dst.mdb", "SELECT CATALOG FROM PARTS"));
            Check(!w.MergeFootPrintDB("T", P("cat_src.mdb"), P("foo_dst.mdb"), true),
                  "a catalog is no footprint source");
            Check(!w.MergePlcDB("T", P("plc_src.mdb"), P("cat_dst.mdb"), true, "", "", "", false),
                  "a catalog is no PLC destination");
        }
    }

    private static void PlcAndFootprintMerges()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            Check(w.MergePlcDB("PLC", P("plc_src.mdb"), P("plc_dst.mdb"), true, "in", "out", "combo", true),
                  "the PLC merge");
            Check(File.Exists(P("plc_dst.log")) && File.Exists(P("plc_dst.bak")), "its report and backup");
            Check(w.MergeFootPrintDB("Footprints", P("foo_src.mdb"), P("foo_dst.mdb"), false),
                  "the footprint merge");
            Check(File.Exists(P("foo_dst.log")) && File.Exists(P("foo_dst.bak")), "its report and backup");
        }
    }

    private static void MergePassesTheEnginesResult()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            Equal(1, w.merge(P("cat_src.mdb"), "", P("cat_dst.mdb"), "", "", "", "", true, 1, 0, 0, 0, ""),
                  "a completed command-line run");
            Equal(0, w.merge(P("cat_src.mdb"), "", P("cat_dst.mdb"), "", "", "", "", false, 0, 0, 0, 0, ""),
                  "no block selected");
            Equal(0, w.merge(P("cat_src.mdb"), "", P("missing.mdb"), "", "", "", "", false, 1, 0, 0, 0, ""),
                  "a destination that does not open");
            Check(w.SetOptions(true, true, true, true), "SetOptions answers true");
            Check(w.SetCategoryOptions("a", "b", "c", true), "SetCategoryOptions answers true");
            Check(w.SetStatusDlgTitle("title"), "SetStatusDlgTitle answers true");
        }
    }

    private static void NullTextsAreEmpty()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            Check(w.MergeCatlogDB(null, P("cat_src.mdb"), P("cat_dst.mdb"), true, false, false, false),
                  "a null caption gives the default one");
            Check(w.MergePlcDB(null, P("plc_src.mdb"), P("plc_dst.mdb"), true, null, null, null, false),
                  "null category texts");
            Check(!w.isValidDatabase(null, "-C", true), "a null name names no database");
            Check(w.isValidDatabase(P("junk.mdb"), null, true), "a null kind validates nothing");
            Check(!w.MergeCatlogDB("T", null, P("cat_dst.mdb"), true, false, false, false), "a null source");
        }
    }

    private static void TextsWithNulAreRefused()
    {
        using (var w = new CDbMergeManagerWrapper())
        {
            // The native side would see only "…/cat_dst.mdb" and validate another file.
            string cut = P("cat_dst.mdb") + "\0.txt";
            var refused = new List<KeyValuePair<string, Action>>
            {
                Pair("dbName", () => w.IsValidSchematicDB(cut, true)),
                Pair("dbType", () => w.isValidDatabase(P("cat_dst.mdb"), "-C\0", true)),
                Pair("title", () => w.SetStatusDlgTitle("a\0b")),
                Pair("catComboStr", () => w.SetCategoryOptions("", "", "\0", false)),
                Pair("csDstCatDatabase", () => w.MergeCatlogDB("T", P("cat_src.mdb"), cut, true, false, false, false)),
                Pair("csMfg", () => w.merge(P("cat_src.mdb"), "", P("cat_dst.mdb"), "", "", "", "", true, 1, 0, 0, 0, "M\0")),
            };
            foreach (var r in refused)
            {
                ArgumentException e = Throws<ArgumentException>(r.Value, r.Key);
                Equal(r.Key, e == null ? null : e.ParamName, "the parameter named");
            }
            Check(!File.Exists(P("cat_dst.log")) && !File.Exists(P("cat_dst.bak")), "nothing ran");
            Check(w.IsValidSchematicDB(P("cat_dst.mdb"), true), "the wrapper still works");
        }
    }

    private static void NothingWorksAfterDispose()
    {
        var w = new CDbMergeManagerWrapper();
        w.Dispose();
        w.Dispose();  // a second Dispose does nothing
        var calls = new List<KeyValuePair<string, Action>>
        {
            Pair("isValidDatabase", () => w.isValidDatabase(P("cat_src.mdb"), "-C", true)),
            Pair("IsValidSchematicDB", () => w.IsValidSchematicDB(P("cat_src.mdb"), true)),
            Pair("IsValidPlcDB", () => w.IsValidPlcDB(P("plc_src.mdb"), true)),
            Pair("IsValidFootPrintDB", () => w.IsValidFootPrintDB(P("foo_src.mdb"), true)),
            Pair("SetOptions", () => w.SetOptions(true, false, false, false)),
            Pair("SetCategoryOptions", () => w.SetCategoryOptions("", "", "", false)),
            Pair("SetStatusDlgTitle", () => w.SetStatusDlgTitle("")),
            Pair("merge", () => w.merge(P("cat_src.mdb"), "", P("cat_dst.mdb"), "", "", "", "", true, 1, 0, 0, 0, "")),
            Pair("MergeCatlogDB", () => w.MergeCatlogDB("", P("cat_src.mdb"), P("cat_dst.mdb"), true, false, false, false)),
            Pair("MergePlcDB", () => w.MergePlcDB("", P("plc_src.mdb"), P("plc_dst.mdb"), true, "", "", "", false)),
            Pair("MergeFootPrintDB", () => w.MergeFootPrintDB("", P("foo_src.mdb"), P("foo_dst.mdb"), true)),
        };
        foreach (var c in calls)
        {
            ObjectDisposedException e = Throws<ObjectDisposedException>(c.Value, c.Key);
            Equal("CorvasinWrapper.CDbMergeManagerWrapper", e == null ? null : e.ObjectName, "the object named");
        }
        Check(!File.Exists(P("cat_src.log")) && !File.Exists(P("cat_dst.log")), "nothing ran");
    }

    // Tells how it was disposed.
    private sealed class Watched : CDbMergeManagerWrapper
    {
        internal static int Finalised;
        internal static int Disposed;

        protected override void Dispose(bool disposing)
        {
            if (disposing)
            {
                Disposed++;
            }
            else
            {
                Finalised++;
            }
            base.Dispose(disposing);
        }
    }

    private static void MakeWatched(bool dispose)
    {
        var w = new Watched();
        Check(w.IsValidSchematicDB(P("cat_src.mdb"), true), "a working wrapper");
        if (dispose)
        {
            w.Dispose();
        }
    }

    private static void FinaliserReleasesWhatDisposeDidNot()
    {
        Watched.Finalised = 0;
        Watched.Disposed = 0;
        for (int i = 0; i < 3; ++i)
        {
            MakeWatched(i != 0);
        }
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Equal(2, Watched.Disposed, "Dispose()");
        Equal(1, Watched.Finalised, "only the wrapper that was never disposed is finalised");
    }

    // --- the harness ---

    // Under AddressSanitizer (QOR_LEAK_CHECK=1) the leak check runs here, once the finalisers have
    // run and while mono's own threads wait: at exit mono tears those threads down, and the
    // sanitizer's stop-the-world then can fault on one that is half gone.
    [DllImport("__Internal", EntryPoint = "__lsan_do_recoverable_leak_check")]
    private static extern int LeakSanitizerCheck();

    private static void CheckForLeaks()
    {
        if (Environment.GetEnvironmentVariable("QOR_LEAK_CHECK") != "1")
        {
            return;
        }
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        bool leaked = LeakSanitizerCheck() != 0;
        Console.WriteLine((leaked ? "[FAILED] " : "[  OK  ] ") + "NoLeaks");
        if (leaked)
        {
            failures++;
        }
    }

    private static void Run(string name, Action test)
    {
        dir = Path.Combine(Path.GetTempPath(), "qor_wrap_" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(dir);
        int before = failures;
        try
        {
            Tool("make", dir);
            test();
        }
        catch (Exception e)
        {
            Fail("unexpected " + e);
        }
        finally
        {
            Directory.Delete(dir, true);
        }
        Console.WriteLine((failures == before ? "[  OK  ] " : "[FAILED] ") + name);
    }

    private static string P(string name)
    {
        return Path.Combine(dir, name);
    }

    private static string Tool(params string[] args)
    {
        var info = new ProcessStartInfo(fixtureTool)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        // The fixture tool keeps the leak check at its exit.
        string toolLsan = Environment.GetEnvironmentVariable("QOR_TOOL_LSAN_OPTIONS");
        if (toolLsan != null)
        {
            info.EnvironmentVariables["LSAN_OPTIONS"] = toolLsan;
        }
        foreach (string a in args)
        {
            info.Arguments += (info.Arguments.Length > 0 ? " " : "") + "\"" + a.Replace("\"", "\\\"") + "\"";
        }
        using (Process p = Process.Start(info))
        {
            string output = p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            if (p.ExitCode != 0)
            {
                throw new InvalidOperationException(fixtureTool + " " + info.Arguments + " exited with " + p.ExitCode);
            }
            return output;
        }
    }

    // The rows of a query, joined by commas.
    private static string Query(string db, string sql)
    {
        return Tool("query", P(db), sql).TrimEnd('\n').Replace('\n', ',');
    }

    private static KeyValuePair<string, Action> Pair(string name, Action call)
    {
        return new KeyValuePair<string, Action>(name, call);
    }

    private static void Fail(string what)
    {
        failures++;
        Console.WriteLine("  failed: " + what);
    }

    private static void Check(bool condition, string what)
    {
        if (!condition)
        {
            Fail(what);
        }
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
        {
            Fail(what + ": expected <" + expected + ">, got <" + actual + ">");
        }
    }

    private static E Throws<E>(Action call, string what) where E : Exception
    {
        try
        {
            call();
        }
        catch (E e)
        {
            return e;
        }
        catch (Exception e)
        {
            Fail(what + ": threw " + e.GetType().Name + " in place of " + typeof(E).Name);
            return null;
        }
        Fail(what + ": threw nothing in place of " + typeof(E).Name);
        return null;
    }
}
