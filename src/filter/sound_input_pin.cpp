#include "filter/sound_input_pin.h"

#include <dshow.h>
#include <wrl/client.h>

#include "baseclasses/adopt.h"
#include "filter/soundtrans.h"

using Microsoft::WRL::ComPtr;

namespace {

// The owner of pin (holding the reference QueryPinInfo added), or null.
ComPtr<IBaseFilter> PinFilterReferenced(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return Adopt(info.pFilter);
}

GUID ClassOf(IBaseFilter* filter) {
    CLSID clsid;
    if (FAILED(filter->GetClassID(&clsid))) return GUID_NULL;
    return clsid;
}

// The peer of the filter's output pin, or null.
ComPtr<IPin> OutputPeer(CTransformFilter* filter) {
    ComPtr<IPin> peer;
    CTransformOutputPin* out = filter->OutputPin();
    if (out && FAILED(out->ConnectedTo(peer.ReleaseAndGetAddressOf()))) peer.Reset();
    return peer;
}

}  // namespace

IBaseFilter* GetPinFilter(IPin* pin) {
    // The pin keeps its filter alive: the pointer outlives the reference.
    return PinFilterReferenced(pin).Get();
}

int CountPins(IBaseFilter* filter, PinCounts* counts) {
    PinCounts c;
    if (filter) {
        ComPtr<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) && pins) {
            ComPtr<IPin> pin;
            while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK && pin) {
                PIN_DIRECTION dir;
                if (FAILED(pin->QueryDirection(&dir))) continue;
                ComPtr<IPin> peer;
                bool connected = SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())) && peer;
                if (dir == PINDIR_INPUT) {
                    ++c.Inputs;
                    if (connected) ++c.ConnectedInputs;
                } else {
                    ++c.Outputs;
                    if (connected) ++c.ConnectedOutputs;
                }
            }
        }
    }
    if (counts) *counts = c;
    return c.Inputs + c.Outputs;
}

bool IsAudioRenderer(IBaseFilter* filter) {
    if (!filter) return false;
    PinCounts counts;
    CountPins(filter, &counts);
    if (counts.ConnectedInputs > 0 && counts.Outputs == 0) {
        ComPtr<IBasicAudio> audio;
        if (SUCCEEDED(filter->QueryInterface(IID_IBasicAudio, &audio)) && audio) {
            audio.Reset();
            // The first pin that knows its connection type decides.
            ComPtr<IEnumPins> pins;
            if (SUCCEEDED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) && pins) {
                ComPtr<IPin> pin;
                while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK && pin) {
                    AM_MEDIA_TYPE type{};
                    if (pin->ConnectionMediaType(&type) != S_OK) continue;
                    bool audioType = type.majortype == MEDIATYPE_Audio;
                    FreeMediaType(type);
                    return audioType;
                }
            }
        }
    }
    GUID clsid = ClassOf(filter);
    return clsid == CLSID_DSoundRender || clsid == CLSID_AudioRender;
}

// ---- CSoundTrans: the format-change routines

bool CSoundTrans::ShouldRenegotiate() {
    ComPtr<IPin> peer = OutputPeer(this);
    ComPtr<IBaseFilter> downstream = PinFilterReferenced(peer.Get());
    if (!downstream) return false;
    // An audio renderer takes the new type from the samples.
    return !IsAudioRenderer(downstream.Get());
}

HRESULT CSoundTrans::ForwardDynamicQueryAccept(const AM_MEDIA_TYPE* type) {
    ComPtr<IPin> peer = OutputPeer(this);
    if (!peer) return S_OK;
    if (!ShouldRenegotiate()) return S_OK;
    ComPtr<IPinConnection> connection;
    HRESULT hr = peer->QueryInterface(IID_IPinConnection, &connection);
    if (FAILED(hr)) return hr;
    hr = connection->DynamicQueryAccept(type);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CSoundTrans::ReconnectOutput(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // Declared first so that it is released last.
    ComPtr<IMediaSample> held;
    CTransformOutputPin* out = OutputPin();
    ComPtr<IPin> peer = OutputPeer(this);
    if (!peer) return VFW_E_NOT_CONNECTED;

    ComPtr<IPinConnection> connection;
    HRESULT hr = peer->QueryInterface(IID_IPinConnection, &connection);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = connection->DynamicQueryAccept(type))) return hr;
    // The output pin keeps its own record of the connection type.
    if (FAILED(hr = peer->ReceiveConnection(out, type))) return hr;

    // Waits until the downstream filter has handed back the buffers it held.
    if (FAILED(hr = out->GetDeliveryBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, 0))) return hr;

    ComPtr<IMemInputPin> input;
    if (FAILED(peer.As(&input)) || !input) return E_NOINTERFACE;
    ComPtr<IMemAllocator> downstreamAllocator;
    hr = input->GetAllocator(downstreamAllocator.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !downstreamAllocator) return hr;
    ALLOCATOR_PROPERTIES downstream{};
    if (FAILED(hr = downstreamAllocator->GetProperties(&downstream))) return hr;

    // The input connection's allocator, read directly: the input pin's
    // GetAllocator takes the filter lock, and a state change holds that lock
    // while it waits for this thread to leave Receive.
    ComPtr<IMemAllocator> inputAllocator(InputPin()->m_pAllocator);
    if (!inputAllocator) return S_OK;
    ALLOCATOR_PROPERTIES upstream{};
    if (FAILED(hr = inputAllocator->GetProperties(&upstream))) return hr;

    if (downstream.cbBuffer >= upstream.cbBuffer) return S_OK;

    // The new format may need larger buffers than the downstream allocator
    // has: grow them to the input's, keeping its alignment and prefix.
    ALLOCATOR_PROPERTIES request = downstream;
    request.cBuffers = upstream.cBuffers;
    request.cbBuffer = upstream.cbBuffer;
    if (FAILED(hr = out->DeliverBeginFlush())) return hr;
    if (FAILED(hr = out->DeliverEndFlush())) return hr;
    // An allocator refuses new properties while one of its buffers is out,
    // and this one is ours.
    held.Reset();
    if (FAILED(hr = downstreamAllocator->Decommit())) return hr;
    ALLOCATOR_PROPERTIES actual{};
    if (FAILED(hr = downstreamAllocator->SetProperties(&request, &actual))) return hr;
    if (FAILED(hr = downstreamAllocator->Commit())) return hr;
    if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return E_FAIL;
    }
    return S_OK;
}

// ---- CSoundInputPin

CSoundInputPin::CSoundInputPin(CSoundTrans* filter, HRESULT* phr)
    : CTransformInputPin(nullptr, filter, phr, L"XForm In"), m_pSoundTrans(filter) {
    SetReconnectWhenActive(true);
}

STDMETHODIMP CSoundInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
    return CTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSoundInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    HRESULT hr = m_pSoundTrans->CheckInputType(type);
    if (hr != S_OK) return hr;
    CTransformOutputPin* output = m_pSoundTrans->OutputPin();
    if (output && output->IsConnected()) return m_pSoundTrans->CheckFormatChange(&output->CurrentMediaType());
    return S_OK;
}

STDMETHODIMP CSoundInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock lock(m_pLock);

    // A new connection replaces the old one, which is simply forgotten: the
    // upstream filter moves to a new type while streaming. The old peer
    // stays in place until the new one is known, so a Receive meanwhile is
    // not refused as unconnected; on a refusal it is dropped all the same.
    auto refuse = [&](HRESULT hr) {
        m_Connected.Reset();
        BreakConnect();
        return hr;
    };
    if (!IsStopped() && !CanReconnectWhenActive()) {
        m_Connected.Reset();
        return VFW_E_NOT_STOPPED;
    }

    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) return refuse(hr);
    CMediaType proposed;
    if (FAILED(hr = proposed.Set(*type))) return refuse(hr);
    hr = CheckMediaType(&proposed);
    if (hr != S_OK) {
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
        return refuse(hr);
    }

    // Swapped in, never through null; the old peer goes at the end.
    ComPtr<IPin> old(connector);
    m_Connected.Swap(old);
    hr = SetMediaType(&proposed);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    old.Reset();
    if (FAILED(hr)) {
        m_Connected.Reset();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CSoundInputPin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

STDMETHODIMP CSoundInputPin::EndOfStream() {
    if (!m_EndOfStreamEvent.load()) return CTransformInputPin::EndOfStream();
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // An end of stream the pin would ignore (flushing, stopped) is not the
    // one the caller waits for.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    HANDLE event = m_EndOfStreamEvent.exchange(nullptr);
    if (!event) return CTransformInputPin::EndOfStream();
    SetEvent(event);
    return S_OK;
}

STDMETHODIMP CSoundInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Only a question: the type is adopted when it takes effect.
    HRESULT hr = QueryAccept(type);
    if (hr == E_POINTER) return hr;
    if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    hr = m_pSoundTrans->ForwardDynamicQueryAccept(type);
    m_pSoundTrans->FormatChangePending().store(true);
    return hr;
}

STDMETHODIMP CSoundInputPin::NotifyEndOfStream(HANDLE event) {
    m_EndOfStreamEvent.store(event);
    return S_OK;
}

STDMETHODIMP CSoundInputPin::IsEndPin() { return S_OK; }

STDMETHODIMP CSoundInputPin::DynamicDisconnect() {
    CAutoLock lock(m_pLock);
    // Refused while the filter runs; the running connection is then
    // replaced by the next ReceiveConnection.
    Disconnect();
    return S_OK;
}
