/*
 * Keeps the connection state of a test pin, peer and type, and answers the IPin questions that
 * depend on it. Attach fills both fields and Drop clears them; Disconnect, ConnectedTo and
 * ConnectionMediaType work under the lock that Hold takes. References go to Owner when there is
 * one. The input half adds IMemInputPin through QueryMore and builds ReceiveMultiple on the
 * derived pin's Receive.
 */
#include "support/peers/peer_pin.h"

#include <cstring>

#include "support/peers/peer_info.h"
#include "support/peers/type_enum.h"

namespace peers {

// ---------------------------------------------------------------- PeerPin

PeerPin::~PeerPin() {
    // Virtual calls no longer reach derived classes here, so a pin whose Drop releases more must
    // call it from its own destructor.
    if (peer) peer->Release();
    FreeType(type);
}

std::unique_lock<std::mutex> PeerPin::Hold() {
    // Without a configured mutex the returned lock is empty and guards nothing.
    return m_options.lock ? std::unique_lock<std::mutex>(*m_options.lock) : std::unique_lock<std::mutex>();
}

STDMETHODIMP PeerPin::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
        *ppv = static_cast<IPin*>(this);
    } else if (!(*ppv = QueryMore(riid))) {
        return E_NOINTERFACE;
    }
    // QueryMore returns an uncounted pointer, so this one call counts for both branches.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) PeerPin::AddRef() {
    if (IBaseFilter* owner = Owner()) return owner->AddRef();
    return InterlockedIncrement(&m_ref);
}

STDMETHODIMP_(ULONG) PeerPin::Release() {
    if (IBaseFilter* owner = Owner()) return owner->Release();
    const LONG left = InterlockedDecrement(&m_ref);
    // Reached only without an owner; a pin that has one is deleted by its filter.
    if (!left) delete this;
    return left;
}

void PeerPin::Attach(IPin* connector, const AM_MEDIA_TYPE& t) {
    peer = connector;
    peer->AddRef();
    // The old type goes before t is copied, so t must not be this pin's own type. An old peer is
    // not released here.
    FreeType(type);
    type = CopyType(t);
}

void PeerPin::Drop() {
    if (peer) peer->Release();
    FreeType(type);
    peer = nullptr;
    type = nullptr;
}

STDMETHODIMP PeerPin::Disconnect() {
    auto hold = Hold();
    if (!peer) return S_FALSE;
    // Drop runs with the lock held, so an override must not take the same mutex again.
    Drop();
    return S_OK;
}

STDMETHODIMP PeerPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    auto hold = Hold();
    *pin = peer;
    if (!peer) return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
}

HRESULT PeerPin::CopyConnectionType(AM_MEDIA_TYPE* out) {
    AM_MEDIA_TYPE* copy = type ? CopyType(*type) : nullptr;
    if (!copy) return E_OUTOFMEMORY;
    *out = *copy;
    // Frees only the outer record; the format block now belongs to the caller's copy.
    CoTaskMemFree(copy);
    return S_OK;
}

STDMETHODIMP PeerPin::ConnectionMediaType(AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    auto hold = Hold();
    if (!peer) {
        if (m_options.clearsTypeUnconnected) std::memset(out, 0, sizeof(*out));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyConnectionType(out);
}

STDMETHODIMP PeerPin::QueryPinInfo(PIN_INFO* info) {
    return support::FillPinInfo(info, Owner(), m_options.dir, m_options.name);
}

STDMETHODIMP PeerPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_options.dir;
    return S_OK;
}

STDMETHODIMP PeerPin::QueryId(LPWSTR* id) { return support::AnswerId(id, m_options.name); }

STDMETHODIMP PeerPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new TypeEnum(Offers());
    return S_OK;
}

std::vector<AM_MEDIA_TYPE*> PeerPin::Copies(const std::vector<Type>& types) {
    std::vector<AM_MEDIA_TYPE*> copies;
    for (const Type& t : types) copies.push_back(t.Allocate());
    return copies;
}

// ---------------------------------------------------------------- PeerInputPin

void* PeerInputPin::QueryMore(REFIID riid) {
    if (IsEqualIID(riid, IID_IMemInputPin) && OffersMemInput()) return static_cast<IMemInputPin*>(this);
    return nullptr;
}

STDMETHODIMP PeerInputPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    *out = OfferedAllocator();
    if (!*out) return VFW_E_NO_ALLOCATOR;
    (*out)->AddRef();
    return S_OK;
}

STDMETHODIMP PeerInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) {
    if (!samples || !done) return E_POINTER;
    *done = 0;
    for (LONG i = 0; i < count; ++i) {
        const HRESULT hr = Receive(samples[i]);
        // S_FALSE stops the batch too. If the second of two samples is refused, done is 2 with
        // countsFailedSample and 1 without.
        if (hr != S_OK) {
            if (m_input.countsFailedSample) ++*done;
            return hr;
        }
        ++*done;
    }
    return S_OK;
}

}  // namespace peers
