#include "support/peers/raw.h"

#include <cstring>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

namespace peers {

// --------------------------------------------------------------- RawSink

class RawSink::SinkPin final : public IPin, public IMemInputPin {
public:
    explicit SinkPin(RawSink* owner) : m_owner(owner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
        } else if (IsEqualIID(riid, IID_IMemInputPin) && m_owner->offerMemInput) {
            *ppv = static_cast<IMemInputPin*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (!connector || !type) return E_POINTER;
        m_owner->attempts.emplace_back(*type);
        if (m_owner->peer) return VFW_E_ALREADY_CONNECTED;
        if (m_owner->accept && !m_owner->accept(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
        m_owner->peer = connector;
        connector->AddRef();
        m_owner->connectedType = Type(*type);
        return S_OK;
    }
    STDMETHODIMP Disconnect() override {
        if (!m_owner->peer) return S_FALSE;
        m_owner->peer->Release();
        m_owner->peer = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        *pin = m_owner->peer;
        if (!*pin) return VFW_E_NOT_CONNECTED;
        (*pin)->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (!m_owner->peer) return VFW_E_NOT_CONNECTED;
        AM_MEDIA_TYPE* copy = m_owner->connectedType.Allocate();
        *type = *copy;
        CoTaskMemFree(copy);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        info->pFilter = m_owner;
        m_owner->AddRef();
        wcscpy(info->achName, L"Sink");
        info->dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override { return support::AnswerId(id, L"Sink"); }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
        return !m_owner->accept || m_owner->accept(*type) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
        *out = new TypeEnum(m_owner->offered);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override {
        if (m_owner->eosGate) WaitForSingleObject(m_owner->eosGate, 30000);
        bool running;
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            ++m_owner->eos;
            // As a renderer: EC_COMPLETE only while running. The graph drops
            // one that comes before Run, and a short file can end by then.
            running = m_owner->EndReachedLocked();
        }
        if (running) m_owner->NotifyComplete();
        SetEvent(m_owner->eosEvent);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            ++m_owner->beginFlush;
            m_owner->flushing = true;
            m_owner->m_eosPending = false;
        }
        m_owner->ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        std::lock_guard<std::mutex> hold(m_owner->m_lock);
        ++m_owner->endFlush;
        m_owner->flushing = false;
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        std::lock_guard<std::mutex> hold(m_owner->m_lock);
        ++m_owner->newSegment;
        m_owner->segStart = start;
        m_owner->segStop = stop;
        m_owner->segRate = rate;
        return S_OK;
    }

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        *allocator = nullptr;
        if (!m_owner->ownAllocator) return VFW_E_NO_ALLOCATOR;
        if (!m_owner->m_allocator) {
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          reinterpret_cast<void**>(&m_owner->m_allocator));
            if (FAILED(hr)) return hr;
        }
        *allocator = m_owner->m_allocator;
        (*allocator)->AddRef();
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        if (allocator) allocator->AddRef();
        if (m_owner->notified) m_owner->notified->Release();
        m_owner->notified = allocator;
        m_owner->notifiedReadOnly = readOnly;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!m_owner->giveRequirements) return E_NOTIMPL;
        *props = m_owner->requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override { return m_owner->OnReceive(sample); }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override {
        *done = 0;
        for (LONG i = 0; i < count; ++i) {
            HRESULT hr = Receive(samples[i]);
            if (hr != S_OK) return hr;
            ++*done;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

private:
    RawSink* m_owner;
};

RawSink::RawSink() : RendererFilter(GUID_NULL), eosEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_pin(new SinkPin(this)) {}

void RawSink::ReleaseHeld() {
    std::vector<IMediaSample*> out;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        out.swap(held);
    }
    for (auto* sample : out) sample->Release();
}

RawSink::~RawSink() {
    ReleaseHeld();
    if (peer) peer->Release();
    if (notified) notified->Release();
    if (m_allocator) m_allocator->Release();
    CloseHandle(eosEvent);
    delete m_pin;
}

IPin* RawSink::Pin() { return m_pin; }
IMemInputPin* RawSink::MemInput() { return m_pin; }

size_t RawSink::ReceivedBytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (auto& s : samples) n += s.bytes.size();
    return n;
}

IPin* RawSink::InputPin() { return m_pin; }

void RawSink::BeforeStop() {
    if (notified) notified->Decommit();
    ReleaseHeld();
}

void RawSink::OnPauseLocked(FILTER_STATE before) {
    if (before == State_Stopped) ResetEvent(eosEvent);
}

HRESULT RawSink::OnReceive(IMediaSample* sample) {
    if (receiveEntered) SetEvent(receiveEntered);
    if (receiveGate) WaitForSingleObject(receiveGate, 30000);
    Received r;
    r.object = sample;
    BYTE* data = nullptr;
    if (keepData && SUCCEEDED(sample->GetPointer(&data)))
        r.bytes.assign(data, data + sample->GetActualDataLength());
    else
        r.bytes.resize(sample->GetActualDataLength());
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        r.hasType = true;
        r.type = Type(*type);
        r.typeFormat = r.type.format;
        FreeType(type);
    }
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    std::lock_guard<std::mutex> hold(m_lock);
    if (flushing) return S_FALSE;
    r.endFlushesBefore = endFlush;
    samples.push_back(std::move(r));
    if (holdSamples) {
        sample->AddRef();
        held.push_back(sample);
    }
    return S_OK;
}

HRESULT RawSink::GetUpstreamSeeking(IMediaSeeking** seeking) {
    if (!peer) return VFW_E_NOT_CONNECTED;
    if (FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking)))) return E_NOTIMPL;
    return S_OK;
}

}  // namespace peers
