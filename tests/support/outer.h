// An outer object for aggregation tests, on the test's stack: counts the
// references and queries its inner object hands to it, and passes every
// interface but IUnknown on to that inner object.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace support {

class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    IUnknown* inner = nullptr;  // the aggregated object's non-delegating unknown
    LONG refs = 1;
    int queries = 0;
};

}  // namespace support
