// Pins: CBasePin (IPin, IQualityControl), CBaseInputPin (IMemInputPin) and
// CBaseOutputPin (allocator negotiation and delivery).
//
// A pin's reference counting goes to its filter, so a pin lives as long as
// the filter does. Connection work runs under the filter lock (m_pLock);
// the streaming calls (Receive, EndOfStream, NewSegment) never take it.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>

#include "baseclasses/filter.h"
#include "baseclasses/mediatype.h"
#include "baseclasses/unknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // name is the pin's name (QueryPinInfo) and, unless QueryId is
    // overridden, its identifier. *phr is left alone: construction cannot fail.
    CBasePin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION dir);

    // IUnknown: reference counting goes to the filter.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

    // IPin, IQualityControl, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    ~CBasePin() override;

    // Hooks, in their published order.
    // Changes when the list of GetMediaType changes; enumerators compare it.
    virtual LONG GetMediaTypeVersion();
    // Stopped -> Paused; Paused/Running -> Stopped; Paused -> Running.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    // S_OK when this pin takes type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Records the connection type in m_mt.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // The peer must have the other direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pin);
    // Undoes CheckConnect and CompleteConnect; called on every failure after
    // CheckConnect and on Disconnect.
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The pin's preferred types, position 0 first; VFW_S_NO_MORE_ITEMS after
    // the last. E_UNEXPECTED by default (no preferences).
    virtual HRESULT GetMediaType(int position, CMediaType* type);

    // IPin
    // Tries type when it is complete; otherwise this pin's own types first,
    // then the peer's, keeping those that match a partial type.
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    // Connect and ReceiveConnection refuse with VFW_E_NOT_STOPPED while the
    // filter is active unless reconnection while active is permitted;
    // Disconnect refuses while active in any case.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    // E_NOTIMPL: every input pin feeds every output pin, as IPin defines it.
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Records the segment in m_tStart, m_tStop, m_dRate.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl: to the sink given with SetSink, else E_NOTIMPL.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    // The sink is not referenced.
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    bool IsConnected() const { return m_Connected.Get() != nullptr; }
    IPin* GetConnected() const { return m_Connected.Get(); }
    CMediaType& CurrentMediaType() { return m_mt; }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    void SetReconnectWhenActive(bool allowed) { m_bCanReconnectWhenActive = allowed; }
    bool CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }
    LPCWSTR PinName() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }

    // Fields, open to the owning filter and derived pins.
    WCHAR* m_pName;                    // owned copy of the pin name
    Microsoft::WRL::ComPtr<IPin> m_Connected;  // peer
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;                 // the filter lock
    bool m_bRunTimeError = false;
    bool m_bCanReconnectWhenActive = false;
    CMediaType m_mt;                   // connection type
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    LONG m_TypeVersion = 1;
    REFERENCE_TIME m_tStart = 0;       // current segment
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;

protected:
    // Disconnect without the state test: BreakConnect, drop the peer.
    // S_FALSE when not connected.
    HRESULT DisconnectInternal();
    // Tries type against receivePin (see Connect), type may be partial.
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);

private:
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* filter, IEnumMediaTypes* types);
};

// IEnumMediaTypes over a pin's GetMediaType list, referencing the pin;
// VFW_E_ENUM_OUT_OF_SYNC when its type version changes (Reset resyncs).
class CEnumMediaTypes : public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from);
    virtual ~CEnumMediaTypes();
    CEnumMediaTypes(const CEnumMediaTypes&) = delete;
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // Each type is allocated with CreateMediaType; free with DeleteMediaType.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool OutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }
    Microsoft::WRL::ComPtr<CBasePin> m_pPin;  // kept alive while enumerating
    int m_Position = 0;
    LONG m_Version;
    volatile LONG m_cRef = 1;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    // Adds IMemInputPin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // May samples be received now? S_OK; S_FALSE while flushing;
    // VFW_E_WRONG_STATE when the filter is stopped; VFW_E_NOT_CONNECTED;
    // VFW_E_RUNTIME_ERROR after a run-time error until the next flush or stop.
    virtual HRESULT CheckStreaming();

    // Releases the allocator (decommitting it).
    HRESULT BreakConnect() override;
    // Decommits the allocator so that an upstream thread waiting in
    // GetBuffer wakes up; ends a flush and an end of stream.
    HRESULT Inactive() override;

    // IMemInputPin
    // The allocator agreed with NotifyAllocator, else a new CMemAllocator.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    // E_NOTIMPL: no requirements of its own (derived pins may have some).
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The checks every input pin makes: CheckStreaming, then the sample's
    // properties are recorded in m_SampleProps; a sample carrying a new media
    // type must pass CheckMediaType (else VFW_E_INVALIDMEDIATYPE, with
    // EC_ERRORABORT and an end of stream) and becomes the connection type.
    // After an end of stream every sample is refused with
    // VFW_E_SAMPLE_REJECTED_EOS until a flush or a stop.
    // Derived pins call this first and process the sample when it is S_OK.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // Receive for each sample, stopping at the first answer other than S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    // S_OK when a connected downstream pin of this filter may block (or the
    // filter has no connected output pin, as a renderer), else S_FALSE.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin flush: sets/clears m_bFlushing and ends an end of stream;
    // derived pins pass it on.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // A derived pin's EndOfStream calls this once it has accepted the end of
    // stream (not when it drops it: flushing, stopped).
    void SetEndOfStream() { m_bAtEndOfStream = true; }
    bool IsAtEndOfStream() const { return m_bAtEndOfStream; }

    // A quality message sent on upstream: to the quality sink when set,
    // else to the peer's IQualityControl. VFW_E_NOT_FOUND when there is none.
    HRESULT PassNotify(Quality& q);

    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }
    // Properties of the sample in progress (valid during Receive).
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

    IMemAllocator* m_pAllocator = nullptr;  // referenced
    volatile bool m_bFlushing = false;
    // Set on the streaming thread, cleared by a flush or a stop; read by
    // Receive on the streaming thread.
    std::atomic<bool> m_bAtEndOfStream{false};
    bool m_bReadOnly = false;
    AM_SAMPLE2_PROPERTIES m_SampleProps;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // Commits the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    // Decommits it, waking a thread waiting in GetDeliveryBuffer.
    HRESULT Inactive() override;
    // The peer must offer IMemInputPin (VFW_E_NO_TRANSPORT otherwise).
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    // Decides the allocator.
    HRESULT CompleteConnect(IPin* receivePin) override;

    // Sets the allocator's properties from the request (which holds the
    // downstream pin's requirements when it gave any).
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The input pin's allocator first, then one of our own (InitAllocator);
    // the chosen one is handed to the input pin with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // A new CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // A buffer from the allocator; blocks until one is free (unless
    // AM_GBF_NOWAIT). start/stop may be null.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    // To the peer's IMemInputPin::Receive; VFW_E_NOT_CONNECTED unconnected.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Streaming calls come into input pins only: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IMemAllocator* m_pAllocator = nullptr;  // referenced
    Microsoft::WRL::ComPtr<IMemInputPin> m_pInputPin;  // the peer's
};
