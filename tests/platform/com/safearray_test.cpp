/*
 * Tests SAFEARRAY creation, bounds, element access, copying and refusal of bad input. The arrays
 * own what they hold: putting an element stores a copy or adds a reference, getting one gives the
 * caller its own, and destroying the array releases the rest. Counted makes these references
 * visible as numbers. Direct access to the data locks an array, and it has to be unlocked before
 * it can be destroyed.
 */
#include <gtest/gtest.h>

#include "platform/com/com.h"

namespace {

// Counts its references so the tests can see what an array holds.
struct Counted : IUnknown {
    // The first reference stands for the test itself, so a count of 1 means no array holds the
    // object.
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Doesn't delete at 0, since the object lives on the test's stack.
    ULONG Release() override { return --refs; }
};

TEST(SafeArray, VectorBoundsAccessAndElementCopies) {
    // Lower bound 1 and three elements give an upper bound of 1 + 3 - 1 = 3.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), sizeof(BSTR));
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);

    BSTR text = SysAllocString(L"two");
    LONG index = 2;
    // A BSTR is passed as the pointer itself, not by address as a number is.
    ASSERT_EQ(SafeArrayPutElement(psa, &index, text), S_OK);  // stores a copy
    SysFreeString(text);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &index, &got), S_OK);  // hands out a copy
    EXPECT_EQ(com::View(got), L"two");
    SysFreeString(got);

    BSTR* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0], nullptr);  // new elements are null
    // The raw data counts from 0 whatever the lower bound, so index 2 is data[1].
    EXPECT_EQ(com::View(data[1]), L"two");
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The single lock is already gone, so a second unlock is refused and the count can't drop
    // below 0.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

    // Valid indices are 1 to 3: 0 and 4 lie just outside, and -1 is negative.
    for (LONG bad : {0, 4, -1}) {
        EXPECT_EQ(SafeArrayGetElement(psa, &bad, &got), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(psa, &bad, nullptr), DISP_E_BADINDEX);
    }
    // Dimensions are numbered from 1, so this vector has neither a dimension 2 nor a dimension 0.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);  // frees the stored BSTR (the leak check sees it)
}

TEST(SafeArray, MultiDimensionalIndexing) {
    // Each bound is a count followed by a lower bound: dimension 1 runs from 0 to 2, dimension 2
    // from 10 to 11.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 10}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(psa, nullptr);
    for (LONG j = 10; j < 12; ++j)
        for (LONG i = 0; i < 3; ++i) {
            LONG idx[2] = {i, j};
            // The value spells out its own indices: i = 2 and j = 11 give 211.
            LONG value = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(psa, idx, &value), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // Dimension 1 varies fastest.
    EXPECT_EQ(data[0], 10);
    // The offset is i + 3 * (j - 10). Indices {1, 10} give offset 1 and value 110; {0, 11} give
    // offset 3 and value 11.
    EXPECT_EQ(data[1], 110);
    EXPECT_EQ(data[3], 11);
    SafeArrayUnaccessData(psa);
    LONG idx[2] = {2, 11};
    void* p = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(psa, idx, &p), S_OK);
    EXPECT_EQ(*static_cast<LONG*>(p), 211);
    LONG outside[2] = {2, 12};
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, outside, &p), DISP_E_BADINDEX);
    SafeArrayDestroy(psa);
}

TEST(SafeArray, CopyIsDeepAndDestroyReleasesWhatItHolds) {
    Counted object;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(psa, nullptr);
    LONG i = 0;
    com::Variant name = com::Variant::Str(L"A.DWG");
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &name), S_OK);
    i = 1;
    com::Variant unk;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &object;
    // The variant's fields are set by hand, so the reference that unk will release has to be added
    // by hand too.
    object.AddRef();
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &unk), S_OK);
    EXPECT_EQ(object.refs, 3);  // ours, unk's, the array's

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // The copy holds a reference of its own. Destroying both arrays takes the count from 4 to 2,
    // and clearing unk leaves 1.
    EXPECT_EQ(object.refs, 4);
    i = 0;
    com::Variant got;
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(com::View(got.bstrVal), L"A.DWG");
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    unk = com::Variant();
    EXPECT_EQ(object.refs, 1);

    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(objects, &i, &object), S_OK);
    ASSERT_EQ(SafeArrayPutElement(objects, &i, &object), S_OK);  // replaces: old reference released
    // The second put adds one reference and releases the one it replaces: the test's and the
    // array's remain.
    EXPECT_EQ(object.refs, 2);
    SafeArrayDestroy(objects);
    EXPECT_EQ(object.refs, 1);
}

TEST(SafeArray, BadInputIsRefusedNeverACrash) {
    SAFEARRAYBOUND bound{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(0x7F, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // 0x10000 * 0x10000 is 2^32 elements, which would wrap to 0 in 32 bits; the size has to be
    // checked in a wider type or before multiplying.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);           // larger than 2 GiB
    // The upper bound would be 0x7FFFFFF0 + 99 = 0x80000053, above the largest LONG, 0x7FFFFFFF.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFF0, 100), nullptr);  // upper bound beyond LONG

    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_NE(psa, nullptr);
    LONG i = 0;
    LONG lb;
    VARTYPE vt;
    void* p;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetVartype(psa, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayAccessData(psa, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetElement(psa, &i, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayPutElement(psa, &i, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayCopy(psa, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lb), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, nullptr, &p), E_INVALIDARG);
    EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
    // Destroying null is a success, unlike the other calls on a null array above.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    SafeArrayDestroy(psa);

    // An array without elements is still a valid array: it can be copied and destroyed, but even
    // index 0 is out of bounds.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(com::VectorLength(empty), 0u);
    BSTR b;
    EXPECT_EQ(SafeArrayGetElement(empty, &i, &b), DISP_E_BADINDEX);
    SAFEARRAY* emptyCopy = nullptr;
    EXPECT_EQ(SafeArrayCopy(empty, &emptyCopy), S_OK);
    SafeArrayDestroy(emptyCopy);
    SafeArrayDestroy(empty);
}

}  // namespace
