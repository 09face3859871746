#include <gtest/gtest.h>

#include <filesystem>

#include "libs/ostlin/reader.h"
#include "platform/win/file.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/libs/ostlin/support/same_dump.h"
#include "tests/libs/ostlin/support/sample_model.h"
#include "tests/libs/ostlin/support/temp_folder.h"

namespace {

using ostlin_test::TempFolder;

TEST(ReaderFile, OpensByTheWindowsPathModelAndExtracts) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    QorEcDatabase sample;
    ostlin_test::FillSampleModel(sample, 3);
    dir.Write("plant.dwg", ostlin_test::WriteDrawing(sample));

    // Names compare without regard to case.
    QorDbReader reader;
    ASSERT_TRUE(reader.open(dir.Win(L"PLANT.DWG"))) << testing::PrintToString(reader.errorText());
    ASSERT_NE(reader.db, nullptr);
    EXPECT_EQ(reader.db->path(), dir.Win(L"PLANT.DWG"));
    QorEcDatabase model;
    model.setFromTo(true);
    QorZykEvent abort;
    ASSERT_TRUE(reader.extract(model, abort)) << testing::PrintToString(reader.errorText());
    EXPECT_TRUE(ostlin_test::SameDump(ostlin_test::DumpModel(model, false),
                                      ostlin_test::DumpModel(sample, false)));

    reader.close();
    EXPECT_EQ(reader.db, nullptr);
    EXPECT_FALSE(reader.extract(model, abort));
}

TEST(ReaderFile, RefusesMissingEmptyAndBusyFiles) {
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    QorDbReader reader;
    EXPECT_FALSE(reader.open(dir.Win(L"none.dwg")));
    EXPECT_NE(reader.errorText().find(L"the file does not exist"), std::wstring::npos)
        << testing::PrintToString(reader.errorText());
    EXPECT_EQ(reader.db, nullptr);

    EXPECT_FALSE(reader.open(dir.Win(L"no folder\\a.dwg")));
    EXPECT_FALSE(reader.errorText().empty());

    dir.Write("empty.dwg", "");
    EXPECT_FALSE(reader.open(dir.Win(L"empty.dwg")));
    EXPECT_NE(reader.errorText().find(L"empty"), std::wstring::npos);

    std::filesystem::create_directory(dir.Linux("folder.dwg"));
    EXPECT_FALSE(reader.open(dir.Win(L"folder.dwg")));
    EXPECT_FALSE(reader.errorText().empty());

    // A holder that lets others read (the CAD host with the drawing open) does not stop the
    // reader; one that denies reading does.
    dir.Write("held.dwg", "0\nEOF\n");
    std::wstring held = dir.Win(L"held.dwg");
    HANDLE host = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(reader.open(held)) << testing::PrintToString(reader.errorText());
    CloseHandle(host);
    HANDLE exclusive = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(reader.open(held));
    EXPECT_NE(reader.errorText().find(L"the file is in use"), std::wstring::npos)
        << testing::PrintToString(reader.errorText());
    EXPECT_EQ(reader.db, nullptr) << "a failed open leaves no drawing open";
    CloseHandle(exclusive);
}

}  // namespace
