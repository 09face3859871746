// Every interface of the system's type libraries can cross processes once its proxies are
// registered, and the registration brings the library itself.
#include <gtest/gtest.h>

#include "interfaces/harbinex20.h"
#include "interfaces/proxies.h"
#include "interfaces/torvane.h"
#include "platform/com/idl.h"
#include "platform/com/remote/proxy.h"

namespace {

TEST(Proxies, EveryInterfaceOfTheLibrariesIsRemotableAsDispatch) {
    proxies::Harbinex20();
    proxies::Torvane();
    const IID* all[] = {&IID_IQorPmServer,     &DIID__IQorPmServerEvents, &IID_IQorPrProject,
                        &IID_ITorvApplication, &IID_ITorvDocuments,       &IID_ITorvDocument,
                        &IID_ITorvState};
    for (const IID* iid : all) {
        SCOPED_TRACE(com::GuidToString(*iid));
        bool dispatch = false;
        EXPECT_TRUE(com::remote::FindRemotable(*iid, &dispatch));
        EXPECT_TRUE(dispatch);
        EXPECT_NE(com::idl::FindInterface(*iid), nullptr) << "the library is registered too";
    }
    EXPECT_NE(com::idl::FindCoclass(CLSID_TorvApplication), nullptr);
}

}  // namespace
