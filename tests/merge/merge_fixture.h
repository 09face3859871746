// A temporary folder for the merge tests, and small helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "merge/db_merge_database.h"
#include "merge/db_merge_record_set.h"
#include "merge/db_merge_table.h"
#include "platform/mfc/message_box.h"
#include "platform/win/strings.h"
#include "tests/merge/fixtures/fixtures.h"

namespace mergetest {

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor_merge_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // libcorvasin.so routes message boxes to the dialog toolkit when it loads; these tests
        // read the boxes from the recording default instead.
        previousHook_ = mfc::SetMessageBoxHook({});
        mfc::ClearRecordedMessageBoxes();
    }
    void TearDown() override {
        mfc::SetMessageBoxHook(previousHook_);
        std::filesystem::remove_all(dir_);
    }

    std::wstring Path(const std::string& name) const { return win::FromUtf8(dir_ + "/" + name); }
    std::string PathU8(const std::string& name) const { return dir_ + "/" + name; }

    static std::vector<std::wstring> Boxes() {
        std::vector<std::wstring> out;
        for (const auto& b : mfc::RecordedMessageBoxes()) {
            out.push_back(b.text);
        }
        return out;
    }

    std::string dir_;
    mfc::MessageBoxHook previousHook_;
};

inline std::vector<std::wstring> Lines(const CDbValidateReportData& report, const CString& table) {
    std::vector<std::wstring> out;
    auto it = report.messages.find(table);
    if (it != report.messages.end()) {
        for (const CString& line : it->second) {
            out.push_back(line.str());
        }
    }
    return out;
}

// The table's valid flag; false when it has none.
inline bool Valid(const CDbValidateReportData& report, const CString& table) {
    auto it = report.valid.find(table);
    return it != report.valid.end() && it->second;
}

// The DAO type of a column, read afresh.
inline short TypeOf(CDaoDatabase& db, const wchar_t* table, const wchar_t* column) {
    CDaoTableDef t(&db);
    t.Open(table);
    CDaoFieldInfo f;
    t.GetFieldInfo(column, f);
    return f.m_nType;
}

inline COleVariant L(LONG v) { return COleVariant(v); }
inline COleVariant T(const wchar_t* v) { return COleVariant(v); }

}  // namespace mergetest
