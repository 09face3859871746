// Fuzz target: any bytes as a drawing. The reader must answer true or false (with an error
// text) without crashing, hanging or leaking, with from/to on and off, and the model must be
// empty after a false answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libs/ostlin/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool fromTo : {false, true}) {
        QorDbReader reader;
        if (!reader.openBuffer(bytes, L"FUZZ.DWG")) {
            if (reader.errorText().empty()) abort();
            continue;
        }
        QorEcDatabase model;
        model.setFromTo(fromTo);
        model.setWireNetByDeviceMode(size % 2 == 1);
        QorZykEvent set;
        if (reader.extract(model, set)) continue;
        if (reader.errorText().empty() || model.getInsertCount() != 0 || !model.getWireNets().empty()) {
            abort();
        }
    }
    return 0;
}
