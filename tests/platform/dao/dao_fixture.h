// A temporary folder and helpers for the DAO tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dao/dao.h"
#include "platform/mfc/message_box.h"
#include "platform/win/strings.h"

namespace daotest {

class DaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor_dao_XXXXXX";
        // mkdtemp writes the final name over the X characters, so tmpl must be a writable array,
        // and dir_ can take its value only afterwards. A failed ASSERT returns from SetUp at once.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mfc::ClearRecordedMessageBoxes();
    }
    // Runs before the members of a derived fixture are destroyed, so a database held as a member
    // may still be open while its folder goes.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::wstring Path(const std::string& name) const { return win::FromUtf8(dir_ + "/" + name); }

    // Makes a new database file and opens it.
    void Make(CDaoDatabase& db, const std::string& name = "a.mdb") {
        db.Create(Path(name).c_str());
    }

    std::string dir_;
};

// The DAO error code that `f` throws, or 0 when it throws nothing.
inline LONG ErrorOf(const std::function<void()>& f) {
    // Only CDaoException is turned into a number; another exception type passes through to the
    // caller.
    try {
        f();
    } catch (const CDaoException& e) {
        return e.m_pErrorInfo->m_lErrorCode;
    }
    return 0;
}

inline CDaoFieldInfo Field(const wchar_t* name, short type, LONG size = 0, LONG attributes = 0,
                           short ordinal = 0, bool required = false, bool allowZeroLength = false) {
    CDaoFieldInfo f;
    f.m_strName = name;
    f.m_nType = type;
    f.m_lSize = size;
    f.m_lAttributes = attributes;
    f.m_nOrdinalPosition = ordinal;
    f.m_bRequired = required;
    f.m_bAllowZeroLength = allowZeroLength;
    return f;
}

// The order of the names in the list is the order of the index's key fields.
inline CDaoIndexInfo Index(const wchar_t* name, std::initializer_list<const wchar_t*> fields,
                           bool unique = false, bool primary = false) {
    CDaoIndexInfo x;
    x.m_strName = name;
    for (const wchar_t* f : fields) {
        CDaoIndexFieldInfo i;
        i.m_strName = f;
        x.m_fieldInfos.push_back(i);
    }
    x.m_bUnique = unique;
    x.m_bPrimary = primary;
    return x;
}

// A variant of another type, null included, gives a marker text instead of an empty string, so a
// comparison shows the difference.
inline std::wstring Text(const COleVariant& v) {
    return v.vt == dao::VT_BSTR ? v.bstrVal : L"<not text>";
}

}  // namespace daotest
