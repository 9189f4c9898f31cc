// CTransformFilter: one input pin, one output pin, each input sample turned
// into one output sample by Transform.
//
// Locks: m_csFilter (the filter lock: state changes, connections, flushes)
// is taken before m_csReceive (the receive lock: Receive on the streaming
// thread). Pause from Stopped calls StartStreaming and Stop
// calls StopStreaming with both held, and only while both pins are
// connected, so no Receive runs during either. The streaming thread takes
// only m_csReceive. Stop decommits the input side before it waits for the
// receive lock, so an upstream thread blocked in GetBuffer cannot hold it up.
//
// The output pin answers IMediaSeeking and IMediaPosition by asking the
// filter upstream of the input pin (CPosPassThru).
#pragma once

#include "baseclasses/filter.h"
#include "baseclasses/pins.h"
#include "baseclasses/seeking.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(LPCWSTR objName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);

    // Identifier "In".
    STDMETHODIMP QueryId(LPWSTR* id) override;
    // The output pin.
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;

    // The filter's CheckInputType, then CheckTransform against the output's
    // type when the output is connected.
    HRESULT CheckMediaType(const CMediaType* type) override;
    // Records the type under m_csType, then tells the filter.
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // A copy of the connection type, under m_csType.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    // The connection type copied under m_csType: S_OK or E_OUTOFMEMORY.
    // Every reader of the input's type goes through here, because it is
    // replaced by ReceiveConnection (filter lock) and by a sample carrying
    // a type (receive lock) alike.
    HRESULT CopyCurrentType(CMediaType* copy);
    // VFW_E_NOT_CONNECTED while the output is unconnected, then the base checks.
    HRESULT CheckStreaming() override;

    // Under the receive lock: the base checks, then the filter's Receive.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // CheckStreaming under the receive lock, then the filter's EndOfStream
    // without it (see CTransformFilter::EndOfStream).
    STDMETHODIMP EndOfStream() override;
    // Under the filter lock: the base flag, then the filter's BeginFlush.
    STDMETHODIMP BeginFlush() override;
    // Under the filter lock: the filter's EndFlush, then the base flag.
    STDMETHODIMP EndFlush() override;
    // Recorded, then the filter's NewSegment.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    CTransformFilter* m_pTransformFilter;
    // Guards m_mt only; held for a copy or a replacement, never while
    // calling out, and taken before SettingsLock.
    CCritSec m_csType;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(LPCWSTR objName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);
    ~CTransformOutputPin() override;

    // Adds IMediaSeeking and IMediaPosition (made at the first request).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Identifier "Out".
    STDMETHODIMP QueryId(LPWSTR* id) override;
    // The input pin.
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;

    // E_INVALIDARG while the input is unconnected, else CheckTransform.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // VFW_S_NO_MORE_ITEMS while the input is unconnected, else the filter's.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // The filter's AlterQuality; when it answers S_FALSE the message goes
    // upstream through the input pin.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    CTransformFilter* m_pTransformFilter;
    CPosPassThru* m_pPosition = nullptr;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    // Deletes both pins.
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    // 0 the input, 1 the output; the first call makes both (null when out of
    // memory; a later call tries again). A derived filter that wants its own
    // input pin overrides this and fills m_pInput and m_pOutput itself.
    CBasePin* GetPin(int n) override;

    // The operations a transform provides, in their published order.
    // Fills out from in; S_FALSE skips the sample (not delivered).
    // E_UNEXPECTED unless overridden.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* type) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The output pin's offers (called only while the input is connected).
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // S_FALSE: not handled here, pass upstream.
    virtual HRESULT AlterQuality(Quality q);
    // Told of a pin's new connection type.
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin);
    // Per input sample, under the receive lock: a sample of another stream
    // than AM_STREAM_MEDIA goes downstream as it is; otherwise an output
    // sample (InitializeOutputSample), Transform, and delivery.
    virtual HRESULT Receive(IMediaSample* sample);
    // Downstream, through the output pin. EndOfStream comes on the streaming
    // thread but without the receive lock, so that a renderer holding the
    // call cannot hold up Stop; an override with state of its own to
    // deliver takes m_csReceive itself.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // "In" and "Out".
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // An output buffer carrying the input sample's times, media times,
    // sync point, preroll, discontinuity (also after a skipped sample),
    // media type and stream id.
    HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

    CTransformInputPin* InputPin() const { return m_pInput; }
    CTransformOutputPin* OutputPin() const { return m_pOutput; }

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
    bool m_bQualityChanged = false;
};
