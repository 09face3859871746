// The test resource module: the real directory's dialogs and icons, with known texts.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/resource.h"
#include "tests/libs/corvasinres/test_texts.h"

extern "C" const RES_DIRECTORY* CorvasinResReal();

namespace {

// Built in place once; it lives in the module and goes when the module is unloaded.
class Built {
public:
    Built() {
        const RES_DIRECTORY* real = CorvasinResReal();
        texts_.reserve(real->stringCount + 1);  // no reallocation: the pointers below hold
        texts_.push_back(QOR_TEST_VARIANT);
        strings_.push_back({1, nullptr});
        for (UINT i = 0; i < real->stringCount; ++i) {
            texts_.push_back(corvasinres::test::TestText(real->strings[i].id, real->strings[i].text));
            strings_.push_back({real->strings[i].id, nullptr});
        }
        for (size_t i = 0; i < strings_.size(); ++i) strings_[i].text = texts_[i].c_str();
        directory_ = *real;
        directory_.stringCount = UINT(strings_.size());
        directory_.strings = strings_.data();
    }
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    const RES_DIRECTORY* directory() const { return &directory_; }

private:
    std::vector<std::wstring> texts_;
    std::vector<RES_STRING> strings_;
    RES_DIRECTORY directory_{};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const RES_DIRECTORY* QorResourceDirectory() {
    static const Built built;
    return built.directory();
}
