/*
 * Implements a terminal sink for streaming tests: an input pin that takes the calls and a filter
 * that keeps the records and settings they use. Connection calls store the offered types, the peer
 * and the allocator, and each delivered sample is turned into a Received entry before the filter's
 * lock is taken. That lock guards the sample list, the held samples, the flush flag and the
 * counters, and is let go before samples are released or completion is reported. Optional events
 * can park Receive or EndOfStream so that a test can act in between.
 */
#include "support/peers/raw.h"

#include <cstring>

#include "support/peers/enumerator.h"
#include "support/peers/peer_info.h"

namespace peers {

// --------------------------------------------------------------- RawSink

class RawSink::SinkPin final : public PeerInputPin {
public:
    explicit SinkPin(RawSink* owner)
        : PeerInputPin({PINDIR_INPUT, L"Sink"}, {/*canBlock*/ true, /*countsFailedSample*/ false}), m_owner(owner) {}

    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (!connector || !type) return E_POINTER;
        // Recorded before the checks below, so refused types and attempts on a connected pin are
        // listed too.
        m_owner->attempts.emplace_back(*type);
        if (peer) return VFW_E_ALREADY_CONNECTED;
        if (m_owner->accept && !m_owner->accept(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
        Attach(connector, *type);
        m_owner->connectedType = Type(*type);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        return !m_owner->accept || m_owner->accept(*type) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EndOfStream() override {
        // Waits without the lock, so a flush can still get in meanwhile; after 30 seconds it goes
        // on even if the gate was never set.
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
        // Set after the count is raised, so a thread woken by this event finds its end of stream
        // already in eos.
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
        // The flag is raised first, so a Receive that gets the lock later cannot add to held
        // again. The call stays outside the block above because ReleaseHeld takes the same
        // non-recursive mutex.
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
        if (!allocator) return E_POINTER;
        *allocator = nullptr;
        if (!m_owner->ownAllocator) return VFW_E_NO_ALLOCATOR;
        // Created on first request and then reused; the sink keeps one reference and each caller
        // gets its own.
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
        // AddRef comes before Release so that being notified of the same allocator twice cannot
        // destroy it in between.
        if (allocator) allocator->AddRef();
        if (m_owner->notified) m_owner->notified->Release();
        m_owner->notified = allocator;
        m_owner->notifiedReadOnly = readOnly;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!m_owner->giveRequirements) return E_NOTIMPL;
        if (!props) return E_POINTER;
        *props = m_owner->requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override { return m_owner->OnReceive(sample); }

private:
    IBaseFilter* Owner() const override { return m_owner; }
    bool OffersMemInput() const override { return m_owner->offerMemInput; }
    std::vector<AM_MEDIA_TYPE*> Offers() override { return Copies(m_owner->offered); }
    // The type the sink keeps, which drops the type's pUnk.
    HRESULT CopyConnectionType(AM_MEDIA_TYPE* out) override {
        // The struct copy hands the format block over to out, so only the outer structure is
        // freed; freeing the whole type would leave out with a dangling format pointer.
        AM_MEDIA_TYPE* copy = m_owner->connectedType.Allocate();
        *out = *copy;
        CoTaskMemFree(copy);
        return S_OK;
    }

private:
    RawSink* m_owner;
};

RawSink::RawSink()
    : RendererFilter(GUID_NULL), m_pin(new SinkPin(this)), eosEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      peer(m_pin->peer) {}

void RawSink::ReleaseHeld() {
    std::vector<IMediaSample*> out;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapped out under the lock and released after it, since a last Release runs allocator
        // code and may wake a thread waiting for a buffer.
        out.swap(held);
    }
    for (auto* sample : out) sample->Release();
}

RawSink::~RawSink() {
    ReleaseHeld();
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
    // Only a start from Stopped clears the event; pausing a running sink keeps a signal not yet
    // waited for.
    if (before == State_Stopped) ResetEvent(eosEvent);
}

HRESULT RawSink::OnReceive(IMediaSample* sample) {
    if (receiveEntered) SetEvent(receiveEntered);
    if (receiveGate) WaitForSingleObject(receiveGate, 30000);
    Received r;
    r.object = sample;
    BYTE* data = nullptr;
    // Without the data the length is still kept: a 4096-byte sample becomes 4096 zero bytes, so
    // ReceivedBytes stays right.
    if (keepData && SUCCEEDED(sample->GetPointer(&data)))
        r.bytes.assign(data, data + sample->GetActualDataLength());
    else
        r.bytes.resize(sample->GetActualDataLength());
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE means the type has not changed, so only S_OK counts as a type; the returned copy
    // belongs to this method and is freed here.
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
    // Checked only now, so a sample that was waiting at the gate when a flush began is dropped.
    // One recorded after a single finished flush gets endFlushesBefore 1.
    if (flushing) return S_FALSE;
    r.endFlushesBefore = endFlush;
    samples.push_back(std::move(r));
    if (holdSamples) {
        // The extra reference keeps the buffer from its allocator: with 4 buffers all held, a
        // fifth blocking GetBuffer waits until ReleaseHeld or a decommit.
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
