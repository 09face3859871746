#include "project/global_table.h"

#include "platform/com/runtime.h"

com::ComPtr<IGlobalInterfaceTable> QorPrGlobalTable() {
    com::ComPtr<IGlobalInterfaceTable> table;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, table.PutVoid())))
        table.Reset();
    return table;
}
