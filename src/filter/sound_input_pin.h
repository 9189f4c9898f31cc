// CSoundInputPin: the filter's input pin. A transform input pin that lets the
// upstream filter change the audio format while the graph runs: it answers
// IPinConnection, its ReceiveConnection replaces an existing connection, and
// it may reconnect while the filter is active.
//
// Also here: the routines that look at the filter downstream of the output
// pin, which decide whether a format change renegotiates the output
// connection (any filter) or travels on the samples (an audio renderer).
#pragma once

#include <atomic>

#include "baseclasses/transform.h"

class CSoundTrans;

// Pins of a filter by direction, and how many of them are connected.
struct PinCounts {
    int Inputs = 0;
    int Outputs = 0;
    int ConnectedInputs = 0;
    int ConnectedOutputs = 0;
};

// The filter that owns pin, or null. Borrowed: no reference is kept.
IBaseFilter* GetPinFilter(IPin* pin);
// Fills counts (which may be null) and returns Inputs + Outputs. Pins whose
// direction cannot be had are not counted. A null filter counts 0.
int CountPins(IBaseFilter* filter, PinCounts* counts);
// An audio renderer: a filter with a connected input, no output pin and
// IBasicAudio whose first connected pin carries audio, or one of the
// platform's audio renderer classes.
bool IsAudioRenderer(IBaseFilter* filter);

class CSoundInputPin : public CTransformInputPin, public IPinConnection {
public:
    // Named "XForm In" (identifier "In"), on the filter lock, with
    // reconnection while active allowed.
    CSoundInputPin(CSoundTrans* filter, HRESULT* phr);

    // IUnknown of every interface: to the controlling unknown (the filter).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    // Adds IPinConnection to the base pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CheckInputType, then, while the output is connected, CheckFormatChange
    // with the output's type: a new input type mid-stream is checked against
    // the old output type, which is renegotiated after it.
    HRESULT CheckMediaType(const CMediaType* type) override;

    // Takes a new connection even while connected or running: the old peer
    // is dropped first (without BreakConnect) and stays dropped when the new
    // type is refused.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    // Refuses with VFW_E_NOT_STOPPED while the filter runs, even though the
    // pin may reconnect then: a running input keeps its connection until a
    // new one replaces it.
    STDMETHODIMP Disconnect() override;
    // Signals and swallows the end of stream asked for by NotifyEndOfStream;
    // any other end of stream goes on as the base pin's.
    STDMETHODIMP EndOfStream() override;

    // IPinConnection
    // Tests type (nothing is adopted: that waits for the type to take
    // effect, on a sample or a reconnection), asks the downstream pin
    // when the output is to be renegotiated, and marks the format change,
    // also when the downstream pin refused.
    STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* type) override;
    // The next end of stream signals event instead of going downstream; a
    // null event cancels. The caller keeps the event valid until then.
    STDMETHODIMP NotifyEndOfStream(HANDLE event) override;
    // S_OK: the pin is an end pin.
    STDMETHODIMP IsEndPin() override;
    // Disconnect, whose refusal while running is not passed on: S_OK.
    STDMETHODIMP DynamicDisconnect() override;

private:
    CSoundTrans* m_pSoundTrans;
    std::atomic<HANDLE> m_EndOfStreamEvent{nullptr};
};
