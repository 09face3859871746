/*
 * Tests late-bound calls: names are looked up, arguments converted, members invoked, and failures
 * and type information handed back to the caller. Most tests make a Calc through Make, call it
 * with the Invoke helper, and read the outcome from a Call, which gathers the result, the error
 * details and the position of a bad argument. Arguments are written in their natural order and
 * reversed by the helper, while tests that build DISPPARAMS themselves must reverse them by hand.
 * Impl gives a test the object behind the interface, so it can check what the member really
 * received.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/win/strings.h"
#include "tests/platform/com/test_idl.h"
#include "tests/platform/com/test_objects.h"

namespace {

using com::ComPtr;
using com::Variant;
using comtest::Calc;

// The same methods, but without ISupportErrorInfo: failures carry only their HRESULT.
class QuietCalc : public Calc {
public:
    using Interfaces = com::InterfaceList<com::Entry<ITestCalc>, com::Entry<IDispatch, ITestCalc>>;
};

// Goes through CreateInstance and asks for IDispatch, so the tests hold just what a late-bound
// client would. The null argument means the object is not aggregated.
template <class T>
ComPtr<IDispatch> Make() {
    ComPtr<IDispatch> d;
    EXPECT_EQ(com::CreateInstance<T>(nullptr, IID_IDispatch, d.PutVoid()), S_OK);
    return d;
}

// Steps down from IDispatch through ITestCalc with no check at run time. It is valid only for
// objects whose IDispatch is the ITestCalc one, as the interface list of QuietCalc spells out.
Calc* Impl(IDispatch* d) { return static_cast<Calc*>(static_cast<ITestCalc*>(d)); }

Variant I4(LONG v) { return Variant::I4(v); }
Variant S(const wchar_t* t) { return Variant::Str(t); }
// A by-reference variant owns nothing: clearing it does not free what p points at. The target must
// outlive the call, and the caller must free what a member writes there. A null p is allowed and
// is used on purpose below.
Variant Ref(VARTYPE vt, void* p) {
    Variant v;
    v.vt = VT_BYREF | vt;
    v.byref = p;
    return v;
}

// Gathers all that one Invoke returns. argErr starts at 0xFFFF, which is no position in these
// calls, so an untouched value cannot pass for an answer.
struct Call {
    HRESULT hr = S_OK;
    Variant result;
    EXCEPINFO excep{};
    UINT argErr = 0xFFFF;
    // The strings in an EXCEPINFO belong to the caller, so they are freed here; tests make a new
    // Call for each invocation.
    ~Call() { com::ClearExcepInfo(&excep); }
};

// Invokes with the arguments in their natural order (reversed for DISPPARAMS).
void Invoke(IDispatch* d, DISPID id, WORD flags, std::vector<Variant> args, Call* call,
            bool putNamed = false, bool withExcep = true) {
    // These are plain VARIANT copies that share strings and objects with args. args stays the
    // owner and outlives the call, so reversed must not be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // A property put marks its new value as a named argument with this DISPID. It applies to the
    // first entry of rgvarg, which is the last argument in natural order.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{reversed.data(), putNamed ? &named : nullptr, static_cast<UINT>(reversed.size()),
                  putNamed ? 1u : 0u};
    // Without an EXCEPINFO to fill, the member's own failure code comes back as the result, and
    // its error info stays on the thread.
    call->hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &call->result,
                         withExcep ? &call->excep : nullptr, &call->argErr);
}

TEST(DispatchNames, MatchWithoutCaseAndNameParameters) {
    ComPtr<IDispatch> d = Make<Calc>();
    struct NameCase {
        std::vector<const wchar_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    // The first name gives the member's DISPID and the rest give parameter positions: Concat is 2,
    // while right and left are 1 and 0 in whatever order they are asked for. An unknown member
    // makes its parameters unknown too, and "Ad" shows that a prefix is no match.
    const NameCase cases[] = {
        {{L"Add"}, S_OK, {1}},
        {{L"aDD"}, S_OK, {1}},
        {{L"NAME"}, S_OK, {8}},
        {{L"concat", L"RIGHT", L"left"}, S_OK, {2, 1, 0}},
        {{L"Concat", L"nope"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
        {{L"Missing", L"left"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
        {{L"Ad"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(win::ToUtf8(c.names[0]));
        // Filled with a value that no case expects, so a slot left unwritten shows up even when
        // the call fails.
        std::vector<DISPID> ids(c.names.size(), 12345);
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(c.names.data()),
                                   static_cast<UINT>(c.names.size()), LOCALE_USER_DEFAULT, ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }
    LPOLESTR add = const_cast<LPOLESTR>(L"Add");
    DISPID id;
    // The interface id is a reserved argument that has to be IID_NULL; any other is refused before
    // the name is looked at.
    EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, &add, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &add, 1, 0, nullptr), E_INVALIDARG);
}

// Text, numbers and references are turned into the parameter types of the member, as late-bound
// callers seldom pass the exact type.
TEST(DispatchInvoke, ConvertsEachArgumentToItsDeclaredType) {
    ComPtr<IDispatch> d = Make<Calc>();
    Call sum;
    // The text "40" and the 16-bit 2 both become 32-bit integers, and the sum comes back as a
    // VT_I4 of 42.
    Invoke(d.Get(), 1, DISPATCH_METHOD, {S(L"40"), Variant::I2(2)}, &sum);
    ASSERT_EQ(sum.hr, S_OK);
    ASSERT_EQ(sum.result.vt, VT_I4);
    EXPECT_EQ(sum.result.lVal, 42);

    LONG byRef = 7;
    Call viaRef;
    Invoke(d.Get(), 1, DISPATCH_METHOD, {Ref(VT_I4, &byRef), I4(1)}, &viaRef);
    ASSERT_EQ(viaRef.hr, S_OK);
    EXPECT_EQ(viaRef.result.lVal, 8);

    Call store;
    Invoke(d.Get(), 3, DISPATCH_METHOD,
           {I4(-1), S(L"-12"), Variant::R8(4000000000.0), S(L"18446744073709551615"), S(L"0.5"),
            S(L"2024-02-29")},
           &store);
    ASSERT_EQ(store.hr, S_OK);
    Calc* calc = Impl(d.Get());
    EXPECT_EQ(calc->flag, VARIANT_TRUE);
    EXPECT_EQ(calc->small, -12);
    // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits an unsigned one, so a
    // conversion through a signed type would fail here.
    EXPECT_EQ(calc->count, 4000000000u);
    // The text was 18446744073709551615, the largest unsigned 64-bit value. A detour through a
    // double would lose its low digits.
    EXPECT_EQ(calc->wide, ~0ull);
    EXPECT_EQ(calc->real, 0.5);
    // An OLE date counts days from 30 December 1899: 1 January 2024 is day 45292, and 59 days
    // later comes 29 February, 45351. No time was given, so there is no fraction.
    EXPECT_EQ(calc->when, 45351.0);
}

// Each case breaks one rule of the call and has its own error code, so a caller can tell a wrong
// count from a wrong member.
TEST(DispatchInvoke, RefusesNamedArgumentsWrongCountsAndUnknownMembers) {
    ComPtr<IDispatch> d = Make<Calc>();
    struct RefusalCase {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        bool named;
        HRESULT hr;
    };
    std::vector<RefusalCase> cases;
    cases.push_back(
        {"named argument on a method", 1, DISPATCH_METHOD, {I4(1), I4(2)}, true, DISP_E_NONAMEDARGS});
    cases.push_back({"too few arguments", 1, DISPATCH_METHOD, {I4(1)}, false, DISP_E_BADPARAMCOUNT});
    cases.push_back(
        {"too many arguments", 1, DISPATCH_METHOD, {I4(1), I4(2), I4(3)}, false, DISP_E_BADPARAMCOUNT});
    // Member 8 returns its value through the retval, which is not counted as an argument, so a get
    // accepts none at all.
    cases.push_back(
        {"retval passed as an argument", 8, DISPATCH_PROPERTYGET, {S(L"x")}, false, DISP_E_BADPARAMCOUNT});
    cases.push_back({"no such DISPID", 99, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND});
    // DISPID 1 exists, but only as a method. The kind of call is part of the lookup, so the answer
    // is the same as for an unknown member.
    cases.push_back(
        {"a method put as a property", 1, DISPATCH_PROPERTYPUT, {I4(1), I4(2)}, true, DISP_E_MEMBERNOTFOUND});
    cases.push_back(
        {"a property called as a method", 8, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND});
    // Zero and 0x20 contain none of the four DISPATCH_ flags, and the call is refused even though
    // the member and its arguments are fine.
    cases.push_back({"no flags", 1, 0, {I4(1), I4(2)}, false, E_INVALIDARG});
    cases.push_back({"unknown flags", 1, 0x20, {I4(1), I4(2)}, false, E_INVALIDARG});
    for (RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        Invoke(d.Get(), c.id, c.flags, c.args, &call, c.named);
        EXPECT_EQ(call.hr, c.hr);
        // A refused call must leave the caller's result untouched.
        EXPECT_EQ(call.result.vt, VT_EMPTY);
    }

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(d->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    DISPPARAMS broken{nullptr, nullptr, 2, 0};  // two arguments, no array
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &broken, nullptr, nullptr, nullptr),
              E_INVALIDARG);
}

// Callers use argErr to point at the offending argument, so the index matters as much as the error
// code.
TEST(DispatchInvoke, TypeMismatchNamesTheArgumentPosition) {
    ComPtr<IDispatch> d = Make<Calc>();
    VARIANT unknownType;
    VariantInit(&unknownType);
    unknownType.vt = 0x7F;
    struct MismatchCase {
        const char* name;
        DISPID id;
        std::vector<Variant> args;
        UINT position;  // index in rgvarg, which holds the arguments in reverse order
    };
    // With n arguments, the one at natural index i sits at n - 1 - i. In the cases with six, the
    // second is at 4, the third at 3 and the last at 0.
    std::vector<MismatchCase> cases;
    cases.push_back({"first of two", 1, {S(L"abc"), I4(1)}, 1});
    cases.push_back({"second of two", 1, {I4(1), S(L"abc")}, 0});
    // 40000 is over 32767, the largest I2. It must be refused and not cut down to a negative
    // number.
    cases.push_back({"overflow of an I2", 3, {I4(0), I4(40000), I4(0), I4(0), I4(0), I4(0)}, 4});
    cases.push_back({"negative for a UI4", 3, {I4(0), I4(0), I4(-1), I4(0), I4(0), I4(0)}, 3});
    cases.push_back({"not a date", 3, {I4(0), I4(0), I4(0), I4(0), I4(0), S(L"tomorrow")}, 0});
    Variant null;
    null.vt = VT_NULL;
    cases.push_back({"null for an I4", 1, {null, I4(1)}, 1});
    cases.push_back({"number for an object", 4, {I4(1), I4(2)}, 0});
    cases.push_back({"value instead of an [out] pointer", 2, {S(L"a"), S(L"b"), S(L"c")}, 0});
    // The type of an [out] pointer is checked even when the pointer is null; a null of the right
    // type is let through, as NullOutPointerReachesTheMemberAsNull shows.
    cases.push_back({"[out] pointer of another type", 2, {S(L"a"), S(L"b"), Ref(VT_I4, nullptr)}, 0});
    // Member 5 wants the address of an object pointer, so a plain object is refused because it is
    // not by reference.
    cases.push_back({"object for the [in] pointer", 5, {Variant::Dispatch(nullptr)}, 0});
    for (MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        Invoke(d.Get(), c.id, DISPATCH_METHOD, c.args, &call);
        EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
        EXPECT_EQ(call.argErr, c.position);
    }
    // A VARIANT of an unknown type is refused even for a VARIANT parameter.
    std::vector<VARIANT> args{VARIANT(Variant::Dispatch(nullptr)), unknownType};  // reversed: value is last
    DISPPARAMS dp{args.data(), nullptr, 2, 0};
    UINT argErr = 0;
    EXPECT_EQ(d->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    // The unknown type is the first argument but the second array entry, so the position is 1.
    // argErr started at 0, which shows it was written.
    EXPECT_EQ(argErr, 1u);
    // puArgErr is optional.
    std::vector<VARIANT> bad{VARIANT(I4(1)), unknownType};
    DISPPARAMS dp2{bad.data(), nullptr, 2, 0};
    EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp2, nullptr, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
}

// An [out] result can be written into a variable of the exact type or into a VARIANT, which then
// takes the type of the result.
TEST(DispatchInvoke, OutParametersByTheirTypeOrThroughAVariant) {
    ComPtr<IDispatch> d = Make<Calc>();
    BSTR joined = nullptr;
    Call direct;
    Invoke(d.Get(), 2, DISPATCH_METHOD, {S(L"ab"), S(L"cd"), Ref(VT_BSTR, &joined)}, &direct);
    ASSERT_EQ(direct.hr, S_OK);
    EXPECT_EQ(com::View(joined), L"abcd");
    // The member allocated this string, and the by-reference variant did not own it, so the test
    // has to free it.
    SysFreeString(joined);

    Variant holder = I4(5);  // replaced (and cleared) by the result
    Call viaVariant;
    // Variant() is the empty second argument. It becomes empty text and not a type mismatch, so
    // "x" joined with it is still "x".
    Invoke(d.Get(), 2, DISPATCH_METHOD, {S(L"x"), Variant(), Ref(VT_VARIANT, &holder)}, &viaVariant);
    ASSERT_EQ(viaVariant.hr, S_OK);
    ASSERT_EQ(holder.vt, VT_BSTR);
    EXPECT_EQ(com::View(holder.bstrVal), L"x");  // an empty argument converts to the empty text

    LONG n = 0;
    Variant ok, list;
    Call count;
    Invoke(d.Get(), 9, DISPATCH_METHOD,
           {Ref(VT_I4, &n), Ref(VT_VARIANT, &ok), Ref(VT_VARIANT, &list)}, &count);
    ASSERT_EQ(count.hr, S_OK);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(ok.vt, VT_BOOL);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    // An array parameter handed back through a VARIANT arrives as a VT_ARRAY of VARIANTs; its
    // length agrees with the count of 3 in n.
    ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(com::VectorLength(list.parray), 3u);

    ComPtr<IDispatch> filled;
    Call fill;
    // Put gives the address of the pointer inside filled, so the reference the member returns is
    // released when filled goes.
    Invoke(d.Get(), 5, DISPATCH_METHOD, {Ref(VT_DISPATCH, filled.Put())}, &fill);
    ASSERT_EQ(fill.hr, S_OK);
    EXPECT_EQ(filled.Get(), d.Get());
}

// The dispatcher does not judge a null [out] pointer of the right type. The member gets it and
// answers E_POINTER, so the failure counts as the member's own.
TEST(DispatchInvoke, NullOutPointerReachesTheMemberAsNull) {
    ComPtr<IDispatch> d = Make<Calc>();
    Call call;
    Invoke(d.Get(), 2, DISPATCH_METHOD, {S(L"a"), S(L"b"), Ref(VT_BSTR, nullptr)}, &call);
    EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(call.excep.scode, E_POINTER);
    Call bare;
    // The same null, this time through a VARIANT and without an EXCEPINFO, so E_POINTER comes back
    // directly and not behind DISP_E_EXCEPTION.
    Invoke(d.Get(), 2, DISPATCH_METHOD, {S(L"a"), S(L"b"), Ref(VT_VARIANT, nullptr)}, &bare, false,
           false);
    EXPECT_EQ(bare.hr, E_POINTER);
}

// DISPID 8 stands for both accessors, and the flags of the call choose between them.
TEST(DispatchInvoke, PropertyGetAndPutShareTheDispid) {
    ComPtr<IDispatch> d = Make<Calc>();
    Call put;
    Invoke(d.Get(), 8, DISPATCH_PROPERTYPUT, {S(L"second")}, &put, true);
    ASSERT_EQ(put.hr, S_OK);
    Call get;
    Invoke(d.Get(), 8, DISPATCH_PROPERTYGET, {}, &get);
    ASSERT_EQ(get.hr, S_OK);
    ASSERT_EQ(get.result.vt, VT_BSTR);
    EXPECT_EQ(com::View(get.result.bstrVal), L"second");
    Call both;  // what late-bound callers pass when reading a property
    Invoke(d.Get(), 8, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &both);
    EXPECT_EQ(both.hr, S_OK);
    Call unnamedPut;
    // A put whose value is not marked as named is accepted too, and the number 3 is converted to
    // the text "3" that the property holds.
    Invoke(d.Get(), 8, DISPATCH_PROPERTYPUT, {I4(3)}, &unnamedPut);
    ASSERT_EQ(unnamedPut.hr, S_OK);
    EXPECT_EQ(Impl(d.Get())->name, L"3");

    // The retval is freed when the caller does not want it.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(d->Invoke(8, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), S_OK);
}

// Member 4 takes a VARIANT and an object and keeps both, which lets the test see what the
// conversion did to each.
TEST(DispatchInvoke, VariantAndObjectParameters) {
    ComPtr<IDispatch> d = Make<Calc>();
    Calc* calc = Impl(d.Get());
    Variant bstrArray;
    bstrArray.vt = VT_ARRAY | VT_BSTR;
    bstrArray.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    Call take;
    Invoke(d.Get(), 4, DISPATCH_METHOD, {bstrArray, Variant::Dispatch(d.Get())}, &take);
    ASSERT_EQ(take.hr, S_OK);
    EXPECT_EQ(calc->takenType, VT_ARRAY | VT_BSTR);  // a VARIANT parameter is passed as it came
    EXPECT_EQ(calc->takenObject, d.Get());

    Variant inner = S(L"through a reference");
    Variant unknown;
    unknown.vt = VT_UNKNOWN;
    // QueryInterface adds a reference, and the variant owns it from here on because its type is
    // VT_UNKNOWN.
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown.punkVal)), S_OK);
    Call viaRef;
    Invoke(d.Get(), 4, DISPATCH_METHOD, {Ref(VT_VARIANT, &inner), unknown}, &viaRef);
    ASSERT_EQ(viaRef.hr, S_OK);
    // The reference to a VARIANT was followed: the member sees the string inside, not VT_BYREF |
    // VT_VARIANT.
    EXPECT_EQ(calc->takenType, VT_BSTR);
    EXPECT_EQ(calc->takenText, L"through a reference");
    EXPECT_EQ(calc->takenObject, d.Get());  // VT_UNKNOWN asked for IDispatch
    // The object was given itself, so this drops the link from the object back to itself and
    // leaves no cycle that could keep it alive.
    calc->takenObject = nullptr;
}

// Where the error details end up depends on the caller and the object: in the EXCEPINFO, on the
// thread, or nowhere the caller can see.
TEST(DispatchInvoke, FailureCarriesTheErrorInfoInExcepInfo) {
    ComPtr<IDispatch> d = Make<Calc>();
    Call call;
    // Member 6 fails with the code and the text it is given.
    Invoke(d.Get(), 6, DISPATCH_METHOD, {Variant::I4(E_ACCESSDENIED), S(L"denied")}, &call);
    ASSERT_EQ(call.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(call.excep.scode, E_ACCESSDENIED);
    EXPECT_EQ(com::View(call.excep.bstrDescription), L"denied");
    EXPECT_EQ(com::View(call.excep.bstrSource), L"TestCalc");
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken into the EXCEPINFO

    Call bare;
    Invoke(d.Get(), 6, DISPATCH_METHOD, {Variant::I4(E_FAIL), S(L"plain")}, &bare, false, false);
    EXPECT_EQ(bare.hr, E_FAIL);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);  // still on the thread for the caller
    com::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_EQ(text.View(), L"plain");

    ComPtr<IDispatch> quiet = Make<QuietCalc>();
    Call unsupported;
    Invoke(quiet.Get(), 6, DISPATCH_METHOD, {Variant::I4(E_FAIL), S(L"hidden")}, &unsupported);
    ASSERT_EQ(unsupported.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(unsupported.excep.scode, E_FAIL);
    // QuietCalc does not vouch for its error info through ISupportErrorInfo, so the text is held
    // back and only the code is passed on.
    EXPECT_EQ(unsupported.excep.bstrDescription, nullptr);
    // Removes any error info the quiet call left on the thread, so that the next call starts
    // without it.
    SetErrorInfo(0, nullptr);

    Call thrown;
    Invoke(d.Get(), 7, DISPATCH_METHOD, {}, &thrown);
    EXPECT_EQ(thrown.hr, DISP_E_EXCEPTION);
    // Whatever goes wrong inside member 7 has to reach the caller as an ordinary dispatch failure,
    // with E_UNEXPECTED as its code.
    EXPECT_EQ(thrown.excep.scode, E_UNEXPECTED);
}

TEST(TypeInfo, DescribesTheInterfaceAndDispatchesThroughIt) {
    ComPtr<IDispatch> d = Make<Calc>();
    UINT count = 0;
    ASSERT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    // An object has one type description, at index 0, so index 1 is already out of range.
    EXPECT_EQ(d->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    ASSERT_EQ(d->GetTypeInfo(0, 0, info.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ITestCalc);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // The tests here use DISPIDs 1 to 9, and 8 has both a get and a put, each counted as a
    // function of its own, which makes ten.
    EXPECT_EQ(attr->cFuncs, 10);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    // The attributes belong to the type information and must be handed back to the same object
    // that lent them.
    info->ReleaseTypeAttr(attr);

    BSTR names[5] = {};
    UINT got = 0;
    // The first name is the member's, followed by its parameters: Concat has three, so four of the
    // five slots are filled. Each name is a new string that the caller frees.
    ASSERT_EQ(info->GetNames(2, names, 5, &got), S_OK);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(com::View(names[0]), L"Concat");
    EXPECT_EQ(com::View(names[3]), L"joined");
    for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
    EXPECT_EQ(info->GetNames(77, names, 5, &got), TYPE_E_ELEMENTNOTFOUND);

    com::Bstr name, doc;
    // MEMBERID_NIL asks about the interface itself and not about one of its members. The help
    // context and help file are optional and left out.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.View(), L"ITestCalc");
    EXPECT_EQ(doc.View(), L"ITestCalc Interface");

    ComPtr<ITestCalc> calc;
    ASSERT_EQ(d.As(&calc), S_OK);
    std::vector<VARIANT> args{VARIANT(I4(2)), VARIANT(I4(3))};
    DISPPARAMS dp{args.data(), nullptr, 2, 0};
    Variant result;
    // ITypeInfo::Invoke calls straight into the instance it is given, so it needs the ITestCalc
    // pointer obtained above. The arguments are in reverse order here too, which makes no
    // difference to a sum: 3 + 2 is 5.
    ASSERT_EQ(info->Invoke(calc.Get(), 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 5);
    EXPECT_EQ(info->Invoke(nullptr, 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_INVALIDARG);
}

// Event clients find out which interface to connect by asking the object for its class
// information, either directly by GUID or by walking the coclass.
TEST(TypeInfo, ClassInfoNamesTheDefaultSourceInterface) {
    ComPtr<IDispatch> d = Make<Calc>();
    ComPtr<IProvideClassInfo2> provide;
    ASSERT_EQ(d.As(&provide), S_OK);
    GUID source;
    ASSERT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__ITestEvents);
    // 7 is no known kind of GUID, so it is refused even though the output pointer is valid.
    EXPECT_EQ(provide->GetGUID(7, &source), E_INVALIDARG);
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);

    ComPtr<IProvideClassInfo> first;
    ASSERT_EQ(d.As(&first), S_OK);
    ComPtr<ITypeInfo> cls;
    ASSERT_EQ(first->GetClassInfo(cls.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_TestCalc);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->cImplTypes, 2);
    cls->ReleaseTypeAttr(attr);
    INT flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
    // Index 1 is the interface the class raises events on, marked as both default and source. The
    // class lists two interfaces, so index 2 below is past the end.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    EXPECT_EQ(cls->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
    HREFTYPE ref = 0;
    // The reference is a handle that means something only to cls, so the same object has to turn
    // it into type information.
    ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, events.Put()), S_OK);
    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__ITestEvents);
    // The event interface can be called only through Invoke, unlike ITestCalc, which carries the
    // dual flag.
    EXPECT_FALSE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    events->ReleaseTypeAttr(attr);

    // A class without events has no default source, and null says so.
    EXPECT_EQ(coclass::TestQuiet().DefaultSource(), nullptr);
    const com::idl::LibraryInfo& lib = typelib::QorComTest();
    // The lookup must return the very description the interface publishes, so addresses are
    // compared and not contents.
    EXPECT_EQ(com::idl::FindInterface(IID_ITestCalc), &ITestCalc::Describe());
    EXPECT_EQ(com::idl::FindCoclass(CLSID_TestQuiet), &coclass::TestQuiet());
    EXPECT_EQ(lib.majorVersion, 2);
    EXPECT_EQ(lib.minorVersion, 5);
}

}  // namespace
