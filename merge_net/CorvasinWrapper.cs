// CorvasinWrapper.dll: the merge engine for .NET callers, without the wizard. One class,
// CDbMergeManagerWrapper, owns one native CDbMergeManager and forwards to it through
// libcorvasin_net.so (merge_net/corvasin_net.h).
//
// - Strings cross as UTF-16; a null string is an empty text. A string holding a NUL
//   character is refused with ArgumentException (the native side would cut it there).
// - An exception inside the engine reaches the caller as SEHException with the engine's text.
// - After Dispose every member but Dispose throws ObjectDisposedException.
// - Threads: no locks. One wrapper is used from one thread at a time, and wrappers on
//   different threads must not run at the same time (the engine's module-level state is
//   shared). The finaliser only destroys the native manager, which touches nothing else.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Runtime.Versioning;
using System.Threading;

[assembly: CLSCompliant(true)]
[assembly: ComVisible(false)]
[assembly: AssemblyTitle("CorvasinWrapper")]
[assembly: AssemblyDescription("The catalog merge engine for .NET callers")]
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: TargetFramework(".NETFramework,Version=v4.7", FrameworkDisplayName = ".NET Framework 4.7")]

namespace CorvasinWrapper
{
    public class CDbMergeManagerWrapper : IDisposable
    {
        // The owned native manager; zero once released.
        private IntPtr m_dbMergeManager;

        // Builds the native manager: no wizard, a status dialog, a report per block, the map
        // file in use, the neutral language, row-by-row merges.
        public CDbMergeManagerWrapper()
        {
            IntPtr manager;
            Check(NativeMethods.corvasin_net_create(out manager));
            m_dbMergeManager = manager;
        }

        // A wrapper that was never disposed releases its native manager when it is collected.
        ~CDbMergeManagerWrapper()
        {
            Dispose(false);
        }

        public bool isValidDatabase(String dbName, String dbType, bool isSourceDb)
        {
            int result;
            Check(NativeMethods.corvasin_net_is_valid_database(Manager(), Text(dbName, "dbName"),
                Text(dbType, "dbType"), Flag(isSourceDb), out result));
            return result != 0;
        }

        public bool IsValidSchematicDB(String dbName, bool isSourceDb)
        {
            return isValidDatabase(dbName, "-C", isSourceDb);
        }

        public bool IsValidPlcDB(String dbName, bool isSourceDb)
        {
            return isValidDatabase(dbName, "-P", isSourceDb);
        }

        public bool IsValidFootPrintDB(String dbName, bool isSourceDb)
        {
            return isValidDatabase(dbName, "-F", isSourceDb);
        }

        // The catalog merge method (overwrite or keep existing rows) and the three keep-flags.
        public bool SetOptions(bool overwrite, bool maintainUserFields, bool maintainTextValue,
                               bool maintainWebLink)
        {
            int result;
            Check(NativeMethods.corvasin_net_set_options(Manager(), Flag(overwrite),
                Flag(maintainUserFields), Flag(maintainTextValue), Flag(maintainWebLink), out result));
            return result != 0;
        }

        // The PLC category texts and overwrite flag used after a PLC merge.
        public bool SetCategoryOptions(String catInputStr, String catOutputStr, String catComboStr,
                                       bool catOverwrite)
        {
            int result;
            Check(NativeMethods.corvasin_net_set_category_options(Manager(),
                Text(catInputStr, "catInputStr"), Text(catOutputStr, "catOutputStr"),
                Text(catComboStr, "catComboStr"), Flag(catOverwrite), out result));
            return result != 0;
        }

        // The status dialog's caption for the next run only.
        public bool SetStatusDlgTitle(String title)
        {
            int result;
            Check(NativeMethods.corvasin_net_set_status_dlg_title(Manager(), Text(title, "title"),
                out result));
            return result != 0;
        }

        // The engine's merge; its result unchanged (a direct run: 1 done, 0 failed, -1
        // cancelled).
        public int merge(String csSrcDatabase, String csDstPlcDatabase, String csDstCatDatabase,
                         String csDstFooDatabase, String csDstPanFolder, String csMapFile,
                         String csHelpPath, bool bCmd, int iCat, int iPLC, int iFoo, int iPan,
                         String csMfg)
        {
            int result;
            Check(NativeMethods.corvasin_net_merge(Manager(), Text(csSrcDatabase, "csSrcDatabase"),
                Text(csDstPlcDatabase, "csDstPlcDatabase"), Text(csDstCatDatabase, "csDstCatDatabase"),
                Text(csDstFooDatabase, "csDstFooDatabase"), Text(csDstPanFolder, "csDstPanFolder"),
                Text(csMapFile, "csMapFile"), Text(csHelpPath, "csHelpPath"), Flag(bCmd), iCat, iPLC,
                iFoo, iPan, Text(csMfg, "csMfg"), out result));
            return result;
        }

        // Tables of the last merge that failed or kept rows that failed.
        private int RunFailures()
        {
            int failures;
            Check(NativeMethods.corvasin_net_run_failures(Manager(), out failures));
            return failures;
        }

        // Merges a catalog database into another; true only when the run completed and
        // every table merged.
        public bool MergeCatlogDB(String statusDlgTitle, String sourceFile, String dstFile,
                                  bool overwrite, bool maintainUserFields, bool maintainTextValue,
                                  bool maintainWebLink)
        {
            SetStatusDlgTitle(statusDlgTitle);
            SetOptions(overwrite, maintainUserFields, maintainTextValue, maintainWebLink);
            return merge(sourceFile, "", dstFile, "", "", "", "", false, 1, 0, 0, 0, "") == 1 && RunFailures() == 0;
        }

        // Merges a PLC database into another; true only when the run completed and every
        // table merged.
        public bool MergePlcDB(String statusDlgTitle, String sourceFile, String dstFile,
                               bool overwrite, String catInputStr, String catOutputStr,
                               String catComboStr, bool catOverwrite)
        {
            SetStatusDlgTitle(statusDlgTitle);
            SetOptions(overwrite, false, false, false);
            SetCategoryOptions(catInputStr, catOutputStr, catComboStr, catOverwrite);
            return merge(sourceFile, dstFile, "", "", "", "", "", false, 0, 1, 0, 0, "") == 1 && RunFailures() == 0;
        }

        // Merges a footprint database into another; true only when the run completed and
        // every table merged.
        public bool MergeFootPrintDB(String statusDlgTitle, String sourceFile, String dstFile,
                                     bool overwrite)
        {
            SetStatusDlgTitle(statusDlgTitle);
            SetOptions(overwrite, false, false, false);
            return merge(sourceFile, "", "", dstFile, "", "", "", false, 0, 0, 1, 0, "") == 1 && RunFailures() == 0;
        }

        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        // Releases the native manager, exactly once whoever calls first.
        protected virtual void Dispose(bool disposing)
        {
            IntPtr manager = Interlocked.Exchange(ref m_dbMergeManager, IntPtr.Zero);
            if (manager == IntPtr.Zero)
            {
                return;
            }
            int status = NativeMethods.corvasin_net_destroy(manager);
            // A finaliser never throws: that would end the process.
            if (disposing)
            {
                Check(status);
            }
        }

        // The native manager for one call; the HandleRef keeps this object alive while the call
        // runs, so the finaliser cannot release the manager under it.
        private HandleRef Manager()
        {
            IntPtr manager = m_dbMergeManager;
            if (manager == IntPtr.Zero)
            {
                throw new ObjectDisposedException(GetType().FullName);
            }
            return new HandleRef(this, manager);
        }

        private static string Text(string value, string parameter)
        {
            if (value != null && value.IndexOf('\0') >= 0)
            {
                throw new ArgumentException("The text holds a NUL character.", parameter);
            }
            return value;
        }

        private static int Flag(bool value)
        {
            return value ? 1 : 0;
        }

        private static void Check(int status)
        {
            switch (status)
            {
                case NativeMethods.Done:
                    return;
                case NativeMethods.NativeException:
                    throw new SEHException(Marshal.PtrToStringUni(NativeMethods.corvasin_net_last_error()));
                default:
                    throw new InvalidOperationException("The merge engine refused the call (status " +
                                                        status + ").");
            }
        }
    }

    internal static class NativeMethods
    {
        private const string Library = "corvasin_net";

        internal const int Done = 0;
        internal const int NativeException = 1;

        [DllImport(Library, ExactSpelling = true)]
        internal static extern int corvasin_net_create(out IntPtr manager);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern int corvasin_net_destroy(IntPtr manager);

        [DllImport(Library, CharSet = CharSet.Unicode, ExactSpelling = true)]
        internal static extern int corvasin_net_is_valid_database(HandleRef manager, string dbName,
            string dbType, int isSourceDb, out int result);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern int corvasin_net_set_options(HandleRef manager, int overwrite,
            int maintainUserFields, int maintainTextValue, int maintainWebLink, out int result);

        [DllImport(Library, CharSet = CharSet.Unicode, ExactSpelling = true)]
        internal static extern int corvasin_net_set_category_options(HandleRef manager,
            string catInputStr, string catOutputStr, string catComboStr, int catOverwrite,
            out int result);

        [DllImport(Library, CharSet = CharSet.Unicode, ExactSpelling = true)]
        internal static extern int corvasin_net_set_status_dlg_title(HandleRef manager, string title,
            out int result);

        [DllImport(Library, CharSet = CharSet.Unicode, ExactSpelling = true)]
        internal static extern int corvasin_net_merge(HandleRef manager, string csSrcDatabase,
            string csDstPlcDatabase, string csDstCatDatabase, string csDstFooDatabase,
            string csDstPanFolder, string csMapFile, string csHelpPath, int bCmd, int iCat, int iPLC,
            int iFoo, int iPan, string csMfg, out int result);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern int corvasin_net_run_failures(HandleRef manager, out int failures);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern IntPtr corvasin_net_last_error();
    }
}
