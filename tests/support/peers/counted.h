// Reference counting and QueryInterface for a test peer object with one
// interface I: IUnknown and I are answered, and the last Release deletes it.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace peers {

template <class I>
class Counted : public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(I))) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&m_ref);
        if (!left) delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;

private:
    LONG m_ref = 1;
};

}  // namespace peers
