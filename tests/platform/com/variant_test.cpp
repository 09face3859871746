/*
 * Checks conversion, copying and clearing of VARIANT values, and the BSTR and GUID text functions,
 * against fixed results. Small builders make owning Variant values, ChangeCases combines them into
 * rows, and the Table test runs each row through VariantChangeType and compares the outcome with
 * Same. The later tests cover what a row cannot express: random text, by-reference and malformed
 * variants, and an object whose reference count is watched. No test leaves state behind for
 * another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/win/strings.h"

namespace {

using com::Variant;

Variant Empty() { return Variant(); }
Variant Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
}
// Casts the value to the union member that vt selects, so Of(VT_I4, 40000) fills lVal. A type
// without a case here records a test failure, and the variant comes back with its type set but no
// value.
template <class T>
Variant Of(VARTYPE vt, T value) {
    Variant v;
    v.vt = vt;
    switch (vt) {
        case VT_I2:
            v.iVal = static_cast<SHORT>(value);
            break;
        case VT_I4:
            v.lVal = static_cast<LONG>(value);
            break;
        case VT_UI4:
            v.ulVal = static_cast<ULONG>(value);
            break;
        case VT_I8:
            v.llVal = static_cast<LONGLONG>(value);
            break;
        case VT_UI8:
            v.ullVal = static_cast<ULONGLONG>(value);
            break;
        case VT_R8:
            v.dblVal = static_cast<double>(value);
            break;
        case VT_DATE:
            v.date = static_cast<double>(value);
            break;
        case VT_BOOL:
            v.boolVal = static_cast<VARIANT_BOOL>(value);
            break;
        case VT_ERROR:
            v.scode = static_cast<SCODE>(value);
            break;
        default:
            ADD_FAILURE() << "no value setter for " << vt;
    }
    return v;
}
Variant Str(const wchar_t* text) { return Variant::Str(text); }
// The variant's type and the array's own element type come from the same argument, so they agree,
// which copying requires. The elements keep their initial state: empty variants or null strings.
Variant Array(VARTYPE element, ULONG count) {
    Variant v;
    v.vt = VT_ARRAY | element;
    v.parray = SafeArrayCreateVector(element, 0, count);
    return v;
}

::testing::AssertionResult Same(const VARIANT& got, const VARIANT& want) {
    // The types must agree first, because the switch picks one union member by want.vt and reads
    // it from both sides.
    if (got.vt != want.vt)
        return ::testing::AssertionFailure() << "vt " << got.vt << ", want " << want.vt;
    bool equal = true;
    switch (want.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_I2:
            equal = got.iVal == want.iVal;
            break;
        case VT_BOOL:
            equal = got.boolVal == want.boolVal;
            break;
        case VT_I4:
            equal = got.lVal == want.lVal;
            break;
        case VT_UI4:
            equal = got.ulVal == want.ulVal;
            break;
        case VT_ERROR:
            equal = got.scode == want.scode;
            break;
        case VT_I8:
            equal = got.llVal == want.llVal;
            break;
        case VT_UI8:
            equal = got.ullVal == want.ullVal;
            break;
        case VT_R8:
            // The tolerance is absolute up to 1 and relative above it: for 125 the values may
            // differ by 1.25e-7.
            equal = std::fabs(got.dblVal - want.dblVal) <=
                    1e-9 * std::max(1.0, std::fabs(want.dblVal));
            break;
        case VT_DATE:
            // Dates count days, so 1e-9 is about 86 microseconds, far below the whole seconds the
            // text form shows.
            equal = std::fabs(got.date - want.date) <= 1e-9;
            break;
        case VT_BSTR:
            // Comparing views makes a null BSTR equal to an empty one, so either satisfies a row
            // that wants the empty text.
            if (com::View(got.bstrVal) != com::View(want.bstrVal))
                return ::testing::AssertionFailure()
                       << "text \"" << win::ToUtf8(com::View(got.bstrVal)) << "\", want \""
                       << win::ToUtf8(com::View(want.bstrVal)) << "\"";
            break;
        default:
            // Arrays are compared by length only, and a type with no case passes on its vt alone.
            // Tests that care about elements or object pointers check those themselves.
            if (want.vt & VT_ARRAY)
                equal = com::VectorLength(got.parray) == com::VectorLength(want.parray);
            break;
    }
    return equal ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "value differs";
}

// One row of the conversion table. The want value is compared only when hr is a success code.
struct ChangeCase {
    const char* name;
    Variant from;
    VARTYPE to;
    // Handed to VariantChangeType unchanged; 0 except in the rows that ask for True and False as
    // words.
    USHORT flags;
    HRESULT hr;
    Variant want;  // VT_EMPTY for failures
};

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, and text follows
// the same rule. Integer text must not pass through a double, since 9223372036854775807 has no
// exact double and would miss the I8 limit. VARIANT_TRUE is -1 and keeps its bits as UI4, giving
// 0xFFFFFFFF, while an I4 of -1 overflows there.
std::vector<ChangeCase> ChangeCases() {
    // NaN compares false with both range limits, so a plain range test would let it through; its
    // row expects an overflow.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // DATE counts days from 1899-12-30, with the fraction as time of day. The fraction runs
    // forward even below zero: -1.25 is one day back, then 0.25 of a day, so 1899-12-29 06:00. The
    // text 12:30:00 is 45000 of 86400 seconds. Rows are copied from the initializer list into the
    // vector, so each Variant must duplicate the string or array it owns.
    return {
        {"empty to I4 is 0", Empty(), VT_I4, 0, S_OK, Of(VT_I4, 0)},
        {"empty to BSTR is the empty text", Empty(), VT_BSTR, 0, S_OK, Str(L"")},
        {"empty to BOOL is false", Empty(), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_FALSE)},
        {"empty to NULL", Empty(), VT_NULL, 0, S_OK, Null()},
        {"empty to DISPATCH fails", Empty(), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"null to I4 fails", Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"null to BSTR fails", Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"anything to EMPTY", Of(VT_I4, 5), VT_EMPTY, 0, S_OK, Empty()},
        {"I4 to I2 in range", Of(VT_I4, 42), VT_I2, 0, S_OK, Of(VT_I2, 42)},
        {"I4 to I2 out of range", Of(VT_I4, 40000), VT_I2, 0, DISP_E_OVERFLOW, Empty()},
        {"negative I4 to UI4", Of(VT_I4, -1), VT_UI4, 0, DISP_E_OVERFLOW, Empty()},
        {"I4 -1 to BOOL is true", Of(VT_I4, -1), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_TRUE)},
        {"I4 2 to BOOL is VARIANT_TRUE", Of(VT_I4, 2), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_TRUE)},
        {"I4 0 to BOOL is false", Of(VT_I4, 0), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_FALSE)},
        {"I4 to BSTR", Of(VT_I4, -123), VT_BSTR, 0, S_OK, Str(L"-123")},
        {"UI4 max to I4", Of(VT_UI4, 4294967295u), VT_I4, 0, DISP_E_OVERFLOW, Empty()},
        {"UI4 max to I8", Of(VT_UI4, 4294967295u), VT_I8, 0, S_OK, Of(VT_I8, 4294967295ll)},
        {"I8 2^40 to I4", Of(VT_I8, 1ll << 40), VT_I4, 0, DISP_E_OVERFLOW, Empty()},
        {"UI8 max to I8", Of(VT_UI8, ~0ull), VT_I8, 0, DISP_E_OVERFLOW, Empty()},
        {"UI8 max to BSTR", Of(VT_UI8, ~0ull), VT_BSTR, 0, S_OK, Str(L"18446744073709551615")},
        {"negative I2 to UI8", Of(VT_I2, -5), VT_UI8, 0, DISP_E_OVERFLOW, Empty()},
        {"R8 2.5 rounds to even 2", Of(VT_R8, 2.5), VT_I4, 0, S_OK, Of(VT_I4, 2)},
        {"R8 3.5 rounds to even 4", Of(VT_R8, 3.5), VT_I4, 0, S_OK, Of(VT_I4, 4)},
        {"R8 -2.5 rounds to even -2", Of(VT_R8, -2.5), VT_I4, 0, S_OK, Of(VT_I4, -2)},
        {"R8 1e10 to I4", Of(VT_R8, 1e10), VT_I4, 0, DISP_E_OVERFLOW, Empty()},
        {"R8 NaN to I4", Of(VT_R8, nan), VT_I4, 0, DISP_E_OVERFLOW, Empty()},
        {"R8 to BSTR", Of(VT_R8, 1.5), VT_BSTR, 0, S_OK, Str(L"1.5")},
        {"R8 0.1 to BSTR", Of(VT_R8, 0.1), VT_BSTR, 0, S_OK, Str(L"0.1")},
        {"R8 1e20 to BSTR", Of(VT_R8, 1e20), VT_BSTR, 0, S_OK, Str(L"1E+20")},
        {"R8 to DATE", Of(VT_R8, 45000.5), VT_DATE, 0, S_OK, Of(VT_DATE, 45000.5)},
        {"R8 beyond year 9999 to DATE", Of(VT_R8, 3e6), VT_DATE, 0, DISP_E_OVERFLOW, Empty()},
        {"BOOL true to I4 is -1", Of(VT_BOOL, VARIANT_TRUE), VT_I4, 0, S_OK, Of(VT_I4, -1)},
        {"BOOL true to UI4 keeps its bits", Of(VT_BOOL, VARIANT_TRUE), VT_UI4, 0, S_OK,
         Of(VT_UI4, 0xFFFFFFFFu)},
        {"BOOL true to R8", Of(VT_BOOL, VARIANT_TRUE), VT_R8, 0, S_OK, Of(VT_R8, -1.0)},
        {"BOOL true to BSTR", Of(VT_BOOL, VARIANT_TRUE), VT_BSTR, 0, S_OK, Str(L"-1")},
        {"BOOL true to BSTR, alpha", Of(VT_BOOL, VARIANT_TRUE), VT_BSTR, VARIANT_ALPHABOOL, S_OK,
         Str(L"True")},
        {"BOOL false to BSTR, alpha", Of(VT_BOOL, VARIANT_FALSE), VT_BSTR, VARIANT_ALPHABOOL, S_OK,
         Str(L"False")},
        {"BSTR with blanks to I4", Str(L" 42 "), VT_I4, 0, S_OK, Of(VT_I4, 42)},
        {"BSTR negative to I2", Str(L"-7"), VT_I2, 0, S_OK, Of(VT_I2, -7)},
        {"BSTR 1.5 to I4 rounds", Str(L"1.5"), VT_I4, 0, S_OK, Of(VT_I4, 2)},
        {"BSTR 2.5 to I4 rounds to even", Str(L"2.5"), VT_I4, 0, S_OK, Of(VT_I4, 2)},
        {"BSTR word to I4", Str(L"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR empty to I4", Str(L""), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR trailing junk to I4", Str(L"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR non-ASCII digits to I4", Str(L"\u0661\u0662"), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR too large for I4", Str(L"99999999999"), VT_I4, 0, DISP_E_OVERFLOW, Empty()},
        {"BSTR UI8 max exactly", Str(L"18446744073709551615"), VT_UI8, 0, S_OK, Of(VT_UI8, ~0ull)},
        {"BSTR I8 max exactly", Str(L"9223372036854775807"), VT_I8, 0, S_OK,
         Of(VT_I8, std::numeric_limits<long long>::max())},
        {"BSTR I8 min exactly", Str(L"-9223372036854775808"), VT_I8, 0, S_OK,
         Of(VT_I8, std::numeric_limits<long long>::min())},
        {"BSTR beyond 64 bits to I8", Str(L"99999999999999999999"), VT_I8, 0, DISP_E_OVERFLOW, Empty()},
        {"BSTR beyond double", Str(L"1e400"), VT_R8, 0, DISP_E_OVERFLOW, Empty()},
        {"BSTR exponent to R8", Str(L"1.25E2"), VT_R8, 0, S_OK, Of(VT_R8, 125.0)},
        {"BSTR true to BOOL", Str(L"true"), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_TRUE)},
        {"BSTR FALSE to BOOL", Str(L"FALSE"), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_FALSE)},
        {"BSTR 0 to BOOL", Str(L"0"), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_FALSE)},
        {"BSTR 5 to BOOL", Str(L"5"), VT_BOOL, 0, S_OK, Of(VT_BOOL, VARIANT_TRUE)},
        {"BSTR yes to BOOL", Str(L"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR leap day to DATE", Str(L"2024-02-29"), VT_DATE, 0, S_OK, Of(VT_DATE, 45351.0)},
        {"BSTR no leap day to DATE", Str(L"2023-02-29"), VT_DATE, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR date and time to DATE", Str(L"1899-12-30 06:00"), VT_DATE, 0, S_OK, Of(VT_DATE, 0.25)},
        {"BSTR time to DATE", Str(L"12:30:00"), VT_DATE, 0, S_OK, Of(VT_DATE, 45000.0 / 86400.0)},
        {"BSTR year 99 to DATE", Str(L"0099-01-01"), VT_DATE, 0, DISP_E_OVERFLOW, Empty()},
        {"DATE to BSTR", Of(VT_DATE, 45351.5), VT_BSTR, 0, S_OK, Str(L"2024-02-29 12:00:00")},
        {"DATE 0 to BSTR", Of(VT_DATE, 0.0), VT_BSTR, 0, S_OK, Str(L"1899-12-30")},
        {"negative DATE to BSTR", Of(VT_DATE, -1.25), VT_BSTR, 0, S_OK, Str(L"1899-12-29 06:00:00")},
        {"time-only DATE to BSTR", Of(VT_DATE, 0.75), VT_BSTR, 0, S_OK, Str(L"18:00:00")},
        {"DATE to I4 rounds", Of(VT_DATE, 45351.75), VT_I4, 0, S_OK, Of(VT_I4, 45352)},
        {"ERROR to I4 fails", Of(VT_ERROR, E_FAIL), VT_I4, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"I4 to ERROR fails", Of(VT_I4, 1), VT_ERROR, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"ERROR to ERROR copies", Of(VT_ERROR, E_FAIL), VT_ERROR, 0, S_OK, Of(VT_ERROR, E_FAIL)},
        {"array to the same array type copies", Array(VT_VARIANT, 3), VT_ARRAY | VT_VARIANT, 0,
         S_OK, Array(VT_VARIANT, 3)},
        {"array to BSTR fails", Array(VT_VARIANT, 3), VT_BSTR, 0, DISP_E_TYPEMISMATCH, Empty()},
        {"BSTR array to VARIANT array fails", Array(VT_BSTR, 2), VT_ARRAY | VT_VARIANT, 0,
         DISP_E_TYPEMISMATCH, Empty()},
        {"I4 to an array fails", Of(VT_I4, 1), VT_ARRAY | VT_VARIANT, 0, DISP_E_TYPEMISMATCH, Empty()},
    };
}

TEST(VariantChangeType, Table) {
    for (ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.name);
        Variant dest = Of(VT_I4, 777);  // must stay as it is on failure
        HRESULT hr = VariantChangeType(&dest, &c.from, c.flags, c.to);
        EXPECT_EQ(hr, c.hr);
        // The branch follows the expected code, not the actual one, so a conversion that fails
        // unexpectedly also shows up as a wrong destination.
        if (SUCCEEDED(c.hr)) {
            EXPECT_TRUE(Same(dest, c.want));
        } else {
            EXPECT_TRUE(Same(dest, Of(VT_I4, 777)));
        }
    }
}

// Text from clients is outside input: any text converts or fails cleanly, and a real number's
// text form reads back as the same number (to its 15 significant digits).
TEST(VariantChangeType, ArbitraryTextConvertsOrFailsCleanly) {
    // Mostly characters that numbers, exponents, dates and times are written with, so many strings
    // come close to valid input; x and the accented letter belong to neither form.
    const wchar_t alphabet[] = L"0123456789+-.eE :Tt-x\u00e9";
    // The seed is fixed, so each run draws the same strings and a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits, which is well defined.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 20000; ++round) {
        std::wstring text;
        // Gives 0 to 23 characters, so empty text is tried as well.
        size_t length = next() % 24;
        // The shift drops the lowest bits, which repeat after few steps in this kind of generator.
        // Subtracting 1 keeps the array's closing zero out of the draw.
        for (size_t i = 0; i < length; ++i)
            text += alphabet[(next() >> 8) % (std::size(alphabet) - 1)];
        Variant from = Variant::Str(text);
        for (VARTYPE to : {VT_I2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R8, VT_DATE, VT_BOOL}) {
            Variant dest;
            HRESULT hr = VariantChangeType(&dest, &from, 0, to);
            // E_INVALIDARG is not acceptable here: the variant itself is well formed, and only its
            // text can be unsuitable or out of range.
            ASSERT_TRUE(hr == S_OK || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)
                << win::ToUtf8(text) << " to " << to << ": " << hr;
            // Only a finite real number is sent to text and back; the other targets are checked
            // for their result code alone.
            if (hr == S_OK && to == VT_R8 && std::isfinite(dest.dblVal)) {
                Variant back;
                ASSERT_EQ(VariantChangeType(&back, &dest, 0, VT_BSTR), S_OK);
                Variant again;
                ASSERT_EQ(VariantChangeType(&again, &back, 0, VT_R8), S_OK)
                    << win::ToUtf8(com::View(back.bstrVal));
                // Fifteen significant digits lose a little, so the allowance is 1e-14 of the
                // number, or 1e-14 itself below 1.
                EXPECT_NEAR(again.dblVal, dest.dblVal, 1e-14 * std::max(1.0, std::fabs(dest.dblVal)));
            }
        }
    }
}

TEST(VariantChangeType, ConvertsInPlaceAndThroughReferences) {
    Variant v = Str(L"17");
    // Source and destination are the same variant, so the BSTR has to be read before the result
    // replaces it and the old text is freed.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_TRUE(Same(v, Of(VT_I4, 17)));

    LONG target = 5;
    // A plain VARIANT suffices because a by-reference value owns nothing that would need clearing.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &target;
    Variant text;
    ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(Same(text, Str(L"5")));

    Variant inner = Str(L"8");
    VARIANT refVariant;
    VariantInit(&refVariant);
    // Two steps are needed here: the reference leads to another variant, and that variant's text 8
    // is what converts.
    refVariant.vt = VT_BYREF | VT_VARIANT;
    refVariant.pvarVal = &inner;
    Variant number;
    ASSERT_EQ(VariantChangeType(&number, &refVariant, 0, VT_I4), S_OK);
    EXPECT_TRUE(Same(number, Of(VT_I4, 8)));
    EXPECT_TRUE(Same(inner, Str(L"8")));  // the referenced value is not touched
}

TEST(VariantChangeType, UnknownTypesNullPointersAndByrefTargetsAreInvalid) {
    Variant good = Of(VT_I4, 1);
    Variant dest;
    VARIANT bad;
    VariantInit(&bad);
    // The unknown type is tried first as the source and then, below, as the requested target.
    bad.vt = 0x7F;
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&dest, &good, 0, 0x7F), E_INVALIDARG);
    // A target must be a type that holds a value itself. A by-reference result would need storage
    // to point at, and VT_VARIANT occurs only behind a reference or as an array element.
    EXPECT_EQ(VariantChangeType(&dest, &good, 0, VT_BYREF | VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&dest, &good, 0, VT_VARIANT), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(nullptr, &good, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&dest, nullptr, 0, VT_I4), E_INVALIDARG);
    VARIANT nullRef;
    VariantInit(&nullRef);
    nullRef.vt = VT_BYREF | VT_BSTR;
    EXPECT_EQ(VariantChangeType(&dest, &nullRef, 0, VT_I4), E_INVALIDARG);
    // The array flag needs an element type, and VT_EMPTY is none.
    bad.vt = VT_ARRAY | VT_EMPTY;
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), E_INVALIDARG);
    // None of the refused calls above wrote to the destination.
    EXPECT_EQ(dest.vt, VT_EMPTY);
}

// An object whose value property (DISPID_VALUE) is 7, as late binding reads it.
struct ValueObject : IDispatch {
    // Starts at 1 for the test's own hold on the object. Release only counts and never deletes, so
    // the object can live on the stack and its balance can be read at the end.
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Type information and name lookup are refused, so a conversion has to reach the value through
    // Invoke with the fixed DISPID_VALUE.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        // Both conditions matter: another member, or a call that is not a property read, is
        // reported as not found.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_I4;
        result->lVal = 7;
        return S_OK;
    }
};

TEST(VariantChangeType, ObjectsConvertThroughQueryInterfaceOrTheirValueProperty) {
    ValueObject object;
    {
        // The variants live in this inner block so that their destructors have released the object
        // before the count is checked.
        Variant v = Variant::Dispatch(&object);
        Variant n;
        ASSERT_EQ(VariantChangeType(&n, &v, 0, VT_I4), S_OK);
        EXPECT_EQ(n.lVal, 7);
        // With this flag the object may not be asked for its value, so nothing is left to convert.
        EXPECT_EQ(VariantChangeType(&n, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
        Variant u;
        ASSERT_EQ(VariantChangeType(&u, &v, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(u.punkVal, static_cast<IUnknown*>(&object));
        Variant d;
        // Going back from IUnknown takes a QueryInterface, which the object answers with the same
        // address and one more reference.
        ASSERT_EQ(VariantChangeType(&d, &u, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(d.pdispVal, &object);
    }
    EXPECT_EQ(object.refs, 1);  // every reference taken was given back

    Variant nullDispatch = Variant::Dispatch(nullptr);
    Variant n;
    // A null object has no value property to read, so a number cannot be made from it.
    EXPECT_EQ(VariantChangeType(&n, &nullDispatch, 0, VT_I4), DISP_E_TYPEMISMATCH);
    Variant nullUnknown;
    nullUnknown.vt = VT_UNKNOWN;
    nullUnknown.punkVal = nullptr;
    // Between the two interface types a null pointer stays null and the call succeeds, since there
    // is no object to query.
    ASSERT_EQ(VariantChangeType(&n, &nullUnknown, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(n.vt, VT_DISPATCH);
    EXPECT_EQ(n.pdispVal, nullptr);
}

TEST(Variant, ClearAndCopyOwnTheirValues) {
    Variant text = Str(L"abc");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);  // a new BSTR
    EXPECT_EQ(com::View(copy.bstrVal), L"abc");

    ValueObject object;
    {
        Variant d = Variant::Dispatch(&object);
        Variant d2;
        ASSERT_EQ(VariantCopy(&d2, &d), S_OK);
        // One reference from the test, one held by d and one by the copy d2.
        EXPECT_EQ(object.refs, 3);
    }
    EXPECT_EQ(object.refs, 1);

    Variant array = Array(VT_VARIANT, 2);
    LONG index = 1;
    Variant element = Str(L"x");
    // The array stores its own copy of the string, so element keeps its text and still frees it.
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, &element), S_OK);
    Variant arrayCopy;
    ASSERT_EQ(VariantCopy(&arrayCopy, &array), S_OK);
    EXPECT_NE(arrayCopy.parray, array.parray);
    Variant got;
    // Reading from the copied array shows that its elements were duplicated along with the array
    // itself.
    ASSERT_EQ(SafeArrayGetElement(arrayCopy.parray, &index, &got), S_OK);
    EXPECT_EQ(com::View(got.bstrVal), L"x");
}

TEST(Variant, ByReferenceValuesAreSharedByCopyAndDeepCopiedByCopyInd) {
    BSTR target = SysAllocString(L"shared");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &target;
    Variant shallow;
    // VariantCopy duplicates only the pointer, so shallow and ref both lead to target.
    // VariantCopyInd follows the pointer and gives deep a BSTR of its own.
    ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
    EXPECT_EQ(shallow.pbstrVal, &target);
    Variant deep;
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    ASSERT_EQ(deep.vt, VT_BSTR);
    EXPECT_NE(deep.bstrVal, target);
    EXPECT_EQ(com::View(deep.bstrVal), L"shared");
    ASSERT_EQ(VariantClear(&ref), S_OK);  // owns nothing: target stays alive
    EXPECT_EQ(com::View(target), L"shared");
    // The test owns target and frees it once. The shallow copy still points at the variable, but a
    // by-reference value is not followed when its destructor runs.
    SysFreeString(target);
}

TEST(Variant, UnknownTypeIsRefusedAndLeftAlone) {
    // Plain VARIANT, so no destructor tries to clear a type that clearing refuses.
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    bad.lVal = 99;
    EXPECT_EQ(VariantClear(&bad), E_INVALIDARG);
    // A refused clear does not reset the type to VT_EMPTY.
    EXPECT_EQ(bad.vt, 0x0FFF);
    Variant dest = Of(VT_I4, 3);
    EXPECT_EQ(VariantCopy(&dest, &bad), E_INVALIDARG);
    EXPECT_TRUE(Same(dest, Of(VT_I4, 3)));
    EXPECT_EQ(VariantCopyInd(&dest, &bad), E_INVALIDARG);
    bad.vt = 0x8000 | VT_I4;  // an unknown flag bit
    EXPECT_EQ(VariantClear(&bad), E_INVALIDARG);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &dest), E_INVALIDARG);
}

TEST(Variant, ArrayVariantWithAnotherElementTypeThanItsArrayIsRefused) {
    Variant lying;
    lying.vt = VT_ARRAY | VT_BSTR;
    lying.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);  // really an array of VARIANT
    Variant dest;
    // Trusting the variant's type would read VARIANT elements as BSTR pointers, so the array's
    // real element type is compared before anything is copied.
    EXPECT_EQ(VariantCopy(&dest, &lying), E_INVALIDARG);
    // The requested type equals the claimed one, yet the mismatch must still be noticed on this
    // path.
    EXPECT_EQ(VariantChangeType(&dest, &lying, 0, VT_ARRAY | VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    // Clearing still frees the array by its real element type.
    EXPECT_EQ(VariantClear(&lying), S_OK);
}

TEST(Bstr, NullReadsAsEmptyAndLengthsCountCharacters) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(com::View(nullptr), L"");
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);

    // The zero in the middle shows that length comes from the stored count and not from a search
    // for the terminator.
    const wchar_t withZero[] = {L'a', L'\0', L'b'};
    BSTR b = SysAllocStringLen(withZero, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // The byte length depends on the width of wchar_t, which differs between platforms: 6 with two
    // bytes, 12 with four.
    EXPECT_EQ(SysStringByteLen(b), 3 * sizeof(wchar_t));
    EXPECT_EQ(com::View(b), std::wstring_view(withZero, 3));
    // A terminator follows the counted characters, though the length of 3 leaves it out.
    EXPECT_EQ(b[3], L'\0');
    // Replaces b through its address, so only the new string is left to free.
    ASSERT_TRUE(SysReAllocString(&b, L"longer text"));
    EXPECT_EQ(com::View(b), L"longer text");
    SysFreeString(b);

    // Null text with a length asks for a buffer of that many characters, unlike SysAllocString,
    // which returns null for null.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    EXPECT_EQ(zeros[0], L'\0');
    SysFreeString(zeros);

    EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);  // too large: refused, no crash
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
}

TEST(Guid, StringFormsRoundTripAndBadTextIsRefused) {
    // Parsed at compile time from text without braces, whereas the run-time functions below write
    // and require them.
    constexpr GUID g = com::MakeGuid("0BA733AA-5D81-45E5-8EE6-8DA39D754070");
    EXPECT_EQ(com::GuidToString(g), L"{0BA733AA-5D81-45E5-8EE6-8DA39D754070}");
    CLSID parsed;
    // Lower-case digits are accepted, but the text written back is upper case.
    ASSERT_EQ(CLSIDFromString(L"{0ba733aa-5d81-45e5-8ee6-8da39d754070}", &parsed), S_OK);
    EXPECT_EQ(parsed, g);
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
    EXPECT_STREQ(text, L"{0BA733AA-5D81-45E5-8EE6-8DA39D754070}");
    // StringFromCLSID allocates the text, and the caller must release it with the COM task
    // allocator.
    CoTaskMemFree(text);
    wchar_t small[10];
    // The text takes 38 characters and a terminator, so a buffer of 10 is too small and the result
    // is 0.
    EXPECT_EQ(StringFromGUID2(g, small, 10), 0);

    // Each text breaks one rule: empty, no braces, a digit short, a letter beyond F, a plus sign
    // for a dash, and a name in place of a GUID.
    for (const wchar_t* bad :
         {L"", L"0BA733AA-5D81-45E5-8EE6-8DA39D754070", L"{0BA733AA-5D81-45E5-8EE6-8DA39D75407}",
          L"{0BA733AA-5D81-45E5-8EE6-8DA39D75407G}", L"{0BA733AA+5D81-45E5-8EE6-8DA39D754070}",
          L"Harbinex20.QorPmServer"}) {
        // The same bad text gives a different code from each function, and callers may depend on
        // which one they see.
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << win::ToUtf8(bad);
        EXPECT_EQ(IIDFromString(bad, &parsed), E_INVALIDARG);
    }
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(L"{0BA733AA-5D81-45E5-8EE6-8DA39D754070}", nullptr), E_POINTER);

    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // Two different values must be ordered one way or the other, as sorted containers need.
    EXPECT_TRUE(a < b || b < a);
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
