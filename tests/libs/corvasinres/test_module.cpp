// The test resource module: the real directory's dialogs and icons, with known texts.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/resource.h"
#include "tests/libs/corvasinres/test_texts.h"

extern "C" const RES_DIRECTORY* CorvasinResReal();

namespace {

struct Built {
    std::vector<std::wstring> texts;
    std::vector<RES_STRING> strings;
    RES_DIRECTORY directory{};
};

const Built& build() {
    static const Built* built = [] {
        auto* b = new Built;
        const RES_DIRECTORY* real = CorvasinResReal();
        b->texts.reserve(real->stringCount + 1);
        b->texts.push_back(QOR_TEST_VARIANT);
        b->strings.push_back({1, nullptr});
        for (UINT i = 0; i < real->stringCount; ++i) {
            b->texts.push_back(corvasinres::test::TestText(real->strings[i].id, real->strings[i].text));
            b->strings.push_back({real->strings[i].id, nullptr});
        }
        for (size_t i = 0; i < b->strings.size(); ++i) b->strings[i].text = b->texts[i].c_str();
        b->directory = *real;
        b->directory.stringCount = UINT(b->strings.size());
        b->directory.strings = b->strings.data();
        return b;
    }();
    return *built;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const RES_DIRECTORY* QorResourceDirectory() {
    return &build().directory;
}
