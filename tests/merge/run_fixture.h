// Merge runs on fixture databases: a temporary folder, the test resource module, a headless
// backend that counts the status dialog's polls (and can act at one), and readers of what a
// run left: rows, columns, indexes and the report.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "merge/corvasin_module.h"
#include "merge/merge_manager.h"
#include "merge/report_file.h"
#include "merge_ui/status_dialog.h"
#include "platform/dao/dao.h"
#include "platform/mfc/message_box.h"
#include "platform/ui/headless.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/user_input.h"
#include "platform/win/module.h"
#include "platform/win/strings.h"
#include "tests/merge/fixture.h"
#include "tests/merge/fixtures/fixtures.h"

namespace runtest {

using merge_test::T;

// The headless backend with a poll counter: every pump of the toolkit (the status dialog's
// isCancelled among them) is one poll.
class PollingBackend : public ui::headless::Backend {
public:
    void PollNative() override {
        ++polls;
        if (onPoll) onPoll(polls);
    }
    int polls = 0;
    std::function<void(int)> onPoll;
};

using Rows = std::vector<std::vector<std::wstring>>;

inline std::wstring Text(const COleVariant& v) {
    switch (v.vt) {
        case dao::VT_NULL:
        case dao::VT_EMPTY:
            return L"<null>";
        case dao::VT_BSTR:
            return v.bstrVal;
        case dao::VT_I2:
            return std::to_wstring(v.iVal);
        case dao::VT_I4:
            return std::to_wstring(v.lVal);
        case dao::VT_I8:
            return std::to_wstring(v.llVal);
        default:
            return L"?";
    }
}

class RunTest : public ::testing::Test {
protected:
    // base: the folder the test's own folder is made in.
    explicit RunTest(const std::string& base = "/tmp") {
        anchor_ = LoadLibraryW(merge_test::LayoutPath("libcorvasin_anchor.so").c_str());
        freeResourceDll();
        loaded_ = loadResourceDllFrom(L"", L"libcorvasin_anchor.so", L"CorvasinRes.so");
        previousResources_ = AfxGetResourceHandle();
        AfxSetResourceHandle(corvasin::ResourceModule());
        auto b = std::make_unique<PollingBackend>();
        backend_ = b.get();
        previousBackend_ = ui::SetBackend(std::move(b));
        std::string pattern = base + "/qor_run_XXXXXX";
        std::vector<char> tmpl(pattern.begin(), pattern.end());
        tmpl.push_back(0);
        dir_ = mkdtemp(tmpl.data()) ? tmpl.data() : "";
        corvasin::Selection() = corvasin::SelectionFlags();
    }
    ~RunTest() override {
        manager_.reset();
        ui::SetBackend(std::move(previousBackend_));
        AfxSetResourceHandle(previousResources_);
        freeResourceDll();
        if (anchor_ != nullptr) FreeLibrary(anchor_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        corvasin::Selection() = corvasin::SelectionFlags();
    }
    void SetUp() override {
        ASSERT_NE(anchor_, nullptr);
        ASSERT_TRUE(loaded_);
        ASSERT_FALSE(dir_.empty());
    }

    // A manager as a direct run builds it: no wizard, the status dialog, reports.
    CDbMergeManager& Manager(bool bulkSql = false) {
        if (!manager_) {
            manager_ = std::make_unique<CDbMergeManager>(false, true, false, true, true, CString(),
                                                         bulkSql);
        }
        return *manager_;
    }

    std::wstring Path(const std::string& name) const { return win::FromUtf8(dir_ + "/" + name); }
    std::string PathU8(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a direct catalog merge of src into dst.
    int MergeCatalog(const std::wstring& src, const std::wstring& dst,
                     const std::wstring& map = L"", const std::wstring& mfg = L"", bool cmd = true) {
        return Manager().merge(src.c_str(), L"", dst.c_str(), L"", L"", map.c_str(), L"", cmd, 1, 0,
                               0, 0, mfg.c_str());
    }

    // The rows a query gives, each value as text ("<null>" for NULL).
    static Rows Query(const std::wstring& db, const std::wstring& sql) {
        CDaoDatabase d;
        d.Open(db.c_str(), FALSE, TRUE);
        CDaoRecordset rs(&d);
        rs.Open(dbOpenSnapshot, sql.c_str());
        Rows out;
        while (!rs.IsEOF()) {
            std::vector<std::wstring> row;
            for (short i = 0; i < rs.GetFieldCount(); ++i) row.push_back(Text(rs.GetFieldValue(i)));
            out.push_back(std::move(row));
            rs.MoveNext();
        }
        return out;
    }

    // "NAME type size" of every column, in order.
    static std::vector<std::wstring> Columns(const std::wstring& db, const std::wstring& table) {
        CDaoDatabase d;
        d.Open(db.c_str(), FALSE, TRUE);
        CDaoTableDef t(&d);
        t.Open(table.c_str());
        std::vector<std::wstring> out;
        for (short i = 0; i < t.GetFieldCount(); ++i) {
            CDaoFieldInfo f;
            t.GetFieldInfo(i, f, AFX_DAO_PRIMARY_INFO);
            out.push_back(f.m_strName.str() + L" " + std::to_wstring(f.m_nType) + L" " +
                          std::to_wstring(f.m_lSize));
        }
        return out;
    }

    // "NAME(F1,F2) P U R" of every index (P primary, U unique, R required), sorted by name.
    static std::vector<std::wstring> Indexes(const std::wstring& db, const std::wstring& table) {
        CDaoDatabase d;
        d.Open(db.c_str(), FALSE, TRUE);
        CDaoTableDef t(&d);
        t.Open(table.c_str());
        std::vector<std::wstring> out;
        for (short i = 0; i < t.GetIndexCount(); ++i) {
            CDaoIndexInfo x;
            t.GetIndexInfo(i, x, AFX_DAO_SECONDARY_INFO);
            std::wstring s = x.m_strName.str() + L"(";
            for (size_t k = 0; k < x.m_fieldInfos.size(); ++k) {
                s += (k ? L"," : L"") + x.m_fieldInfos[k].m_strName.str();
            }
            s += L")";
            if (x.m_bPrimary) s += L" P";
            if (x.m_bUnique) s += L" U";
            if (x.m_bRequired) s += L" R";
            out.push_back(s);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::vector<std::wstring> TableNames(const std::wstring& db) {
        CDaoDatabase d;
        d.Open(db.c_str(), FALSE, TRUE);
        std::vector<std::wstring> out;
        for (short i = 0; i < d.GetTableDefCount(); ++i) {
            CDaoTableDefInfo info;
            d.GetTableDefInfo(i, info);
            if ((info.m_lAttributes & dbSystemObject) == 0) out.push_back(info.m_strName.str());
        }
        return out;
    }

    // A file's text (UTF-8), or empty when it does not exist.
    static std::wstring FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return win::FromUtf8(bytes.str());
    }
    static std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // The boxes the run showed.
    std::vector<std::wstring> Boxes() const {
        std::vector<std::wstring> out;
        for (const auto& c : backend_->CallsOf("messagebox")) out.push_back(c.text);
        return out;
    }

    PollingBackend* backend_ = nullptr;
    std::unique_ptr<ui::Backend> previousBackend_;
    std::unique_ptr<CDbMergeManager> manager_;
    std::string dir_;
    HMODULE anchor_ = nullptr;
    bool loaded_ = false;
    HINSTANCE previousResources_ = nullptr;
};

// The texts of the report, with the test resource module's labels.
// A component row of the catalog tables: catalog, manufacturer "M1", description, USER1.
inline fixtures::Row Comp(const wchar_t* cat, const wchar_t* desc, const wchar_t* user) {
    auto v = [](const wchar_t* text) { return text == nullptr ? COleVariant() : COleVariant(text); };
    fixtures::Row r(19);
    r[0] = v(cat);
    r[1] = v(L"M1");
    r[2] = v(desc);
    r[10] = v(user);
    return r;
}

// In memory where there is a file system for it: loops run hundreds of merges.
inline std::string LoopFolder() {
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// PRAGMA integrity_check of the file, opened for writing so that a transaction left behind is
// rolled back first, as the next user of the file would find it.
inline std::string IntegrityOf(const std::string& path) {
    sqlite3* raw = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return result;
}

namespace report {

inline std::wstring Pad(const std::wstring& label) {
    return label.size() >= 50 ? label : label + std::wstring(50 - label.size(), L' ');
}
inline std::wstring First(unsigned id, long long n) {
    return L"\n\n" + Pad(T(id)) + L": " + std::to_wstring(n);
}
inline std::wstring Next(unsigned id, long long n) {
    return L"\n" + Pad(T(id)) + L": " + std::to_wstring(n);
}
const std::wstring kThick = L"\n" + std::wstring(80, L'=');
const std::wstring kThin = L"\n" + std::wstring(80, L'-');

struct TableCounts {
    TableCounts(long source_, long dest_, long updated_, long added_, long skipped_, long failed_,
                std::vector<std::wstring> updatedList_ = {},
                std::vector<std::wstring> failedList_ = {})
        : source(source_),
          dest(dest_),
          updated(updated_),
          added(added_),
          skipped(skipped_),
          failed(failed_),
          updatedList(std::move(updatedList_)),
          failedList(std::move(failedList_)) {}
    long source, dest, updated, added, skipped, failed;
    std::vector<std::wstring> updatedList, failedList;
};

// The table heading of a table copy; kind is the kind label's string id.
inline std::wstring TableHeading(const std::wstring& source, const std::wstring& dest, unsigned kind) {
    std::wstring name = source == dest ? source : L"T5092[" + source + L"][" + dest + L"]";
    return L"\n" + kThin + L"\n\n" + Pad(T(5018)) + L": " + name + L"\n" + Pad(T(5032)) + L": " +
           T(kind) + L"\n";
}

inline std::wstring TableSummary(const TableCounts& c) {
    std::wstring s = First(5079, c.source) + Next(5080, c.dest) + Next(5081, c.dest + c.added) +
                     First(5075, c.updated) + Next(5076, c.added) + Next(5074, c.skipped) +
                     Next(5077, c.failed);
    auto list = [&](unsigned id, const std::vector<std::wstring>& entries) {
        if (entries.empty()) return;
        s += L"\n\n" + T(id) + L"\n";
        for (const auto& e : entries) s += L"\n" + e;
    };
    list(5075, c.updatedList);
    list(5077, c.failedList);
    return s;
}

struct BlockCounts {
    long sourceTables = 0, destTables = 0, created = 0, skipped = 0, failed = 0;
    long sourceRecords = 0, destRecords = 0, updated = 0, added = 0, skippedRecords = 0,
         failedRecords = 0;
};

// The block summary up to its elapsed-time line, which the test cuts off.
inline std::wstring Summary(const BlockCounts& c) {
    return L"\n" + kThick + First(5065, c.sourceTables) + Next(5066, c.destTables) +
           Next(5071, c.destTables + c.created) + First(5069, c.created) + Next(5067, c.skipped) +
           Next(5070, c.failed) + First(5072, c.sourceRecords) + Next(5073, c.destRecords) +
           Next(5078, c.destRecords + c.added) + First(5075, c.updated) + Next(5076, c.added) +
           Next(5074, c.skippedRecords) + Next(5077, c.failedRecords) + L"\n\n" + T(5039) + L": ";
}

// The report from its first table heading to the elapsed-time label (the tables and the
// summary), or empty when the report has no table heading.
inline std::wstring Tables(const std::wstring& log) {
    const std::wstring heading = L"\n" + kThin + L"\n\n" + Pad(T(5018));
    size_t from = log.find(heading);
    size_t to = log.rfind(T(5039) + L": ");
    if (from == std::wstring::npos || to == std::wstring::npos || to < from) return {};
    return log.substr(from, to + T(5039).size() + 2 - from);
}

}  // namespace report

}  // namespace runtest
