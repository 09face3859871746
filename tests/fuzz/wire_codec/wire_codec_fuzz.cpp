// Fuzz target of the remoting wire codec (platform/com/remote/wire.h): a payload either
// decodes or is refused, never crashes or leaks; a decoded message encodes to a canonical
// payload that decodes and encodes to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/com.h"
#include "platform/com/remote/wire.h"

namespace {

namespace wire = com::remote::wire;

// Stands for an imported object: remembers the reference it was made from.
class Token final : public IDispatch {
public:
    explicit Token(const wire::ObjRef& ref) : ref(ref) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    const wire::ObjRef ref;

private:
    ULONG refs_ = 1;
};

class Importer final : public wire::Unmarshaler {
public:
    HRESULT Unmarshal(const wire::ObjRef& ref, void** ppv) override {
        // Odd object ids of the receiver are unknown, as a peer might name them.
        if (ref.kind == wire::RefKind::Receiver && (ref.oid & 1) != 0) return RPC_E_INVALID_OBJECT;
        *ppv = static_cast<IDispatch*>(new Token(ref));
        return S_OK;
    }
};

class Exporter final : public wire::Marshaler {
public:
    HRESULT Marshal(IUnknown* p, REFIID iid, wire::ObjRef* ref) override {
        *ref = static_cast<Token*>(static_cast<IDispatch*>(p))->ref;
        ref->iid = iid;
        return S_OK;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Importer importer;
    Exporter exporter;
    wire::Message first;
    if (FAILED(wire::Decode(std::string_view(reinterpret_cast<const char*>(data), size), &importer,
                            &first)))
        return 0;
    std::string once, twice;
    if (FAILED(wire::Encode(first, &exporter, &once))) std::abort();
    wire::Message second;
    if (FAILED(wire::Decode(once, &importer, &second))) std::abort();
    if (FAILED(wire::Encode(second, &exporter, &twice))) std::abort();
    if (once != twice) std::abort();
    return 0;
}
