// Test peers written straight against the COM interfaces (none of our base
// classes): a splitter offering IAMStreamSelect, optionally streaming PCM
// through an output pin, and a filter graph of our own whose filter list and
// IBasicAudio we control.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "support/com.h"
#include "support/events.h"
#include "support/graph.h"

#include "support/peers/fake_graph.h"
#include "support/peers/filter_base.h"
#include "support/peers/peer_pin.h"

namespace peers {

// An IUnknown whose count tells whether a holder released it.
class CountedUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_ref); }
    LONG Refs() const { return m_ref; }

private:
    LONG m_ref = 1;  // the owner's; never deleted through Release
};

struct StreamEntry {
    GUID majortype;
    bool infoFails = false;  // Info(index) answers E_FAIL
};

struct EnableCall {
    LONG index;
    DWORD flags;
};

class StreamSelectFilter;

// The splitter's output pin: 16-bit stereo 44.1 kHz PCM.
class OutputPin : public PeerPin {
public:
    explicit OutputPin(StreamSelectFilter* filter) : PeerPin({PINDIR_OUTPUT, L"Audio"}), m_filter(filter) {}
    ~OutputPin() override = default;
    // IPin: the rest is PeerPin's.
    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }

    // The type this pin offers: 16-bit stereo PCM at 44100 Hz.
    static void FillType(AM_MEDIA_TYPE* type, WAVEFORMATEX* format);

private:
    friend class StreamSelectFilter;
    IBaseFilter* Owner() const override;
    void Drop() override;
    StreamSelectFilter* m_filter;
    IMemInputPin* m_input = nullptr;
    IMemAllocator* m_allocator = nullptr;
};

// A splitter listing the given streams through IAMStreamSelect. It records
// every call; OnCall runs inside Count, Info and Enable (used to probe which
// locks the caller holds). With an output pin it streams samples from Pause
// until Stop on a thread of its own, and its Enable waits (up to
// kDrainWaitMs) until that thread has delivered one more sample and stopped
// between two samples, as a splitter that switches streams must.
class StreamSelectFilter : public FilterWith<IAMStreamSelect> {
public:
    static constexpr DWORD kDrainWaitMs = 5000;
    static constexpr LONG kSampleBytes = 1764;  // 10 ms

    StreamSelectFilter(std::vector<StreamEntry> streams, bool withOutputPin);
    virtual ~StreamSelectFilter();
    StreamSelectFilter(const StreamSelectFilter&) = delete;
    StreamSelectFilter& operator=(const StreamSelectFilter&) = delete;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    // IAMStreamSelect
    STDMETHODIMP Count(DWORD* streams) override;
    STDMETHODIMP Info(LONG index, AM_MEDIA_TYPE** type, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                      IUnknown** object, IUnknown** unk) override;
    STDMETHODIMP Enable(LONG index, DWORD flags) override;

    // Observations.
    LONG Refs() const { return RefCount(); }
    LONG CountCalls() const { return m_countCalls; }
    LONG InfoCalls() const { return m_infoCalls; }
    std::vector<EnableCall> EnableCalls();
    LONG Delivered() const { return m_delivered; }
    LONG DrainTimeouts() const { return m_drainTimeouts; }
    LONG Drains() const { return m_drains; }
    IPin* Pin() { return m_pin ? static_cast<IPin*>(m_pin) : nullptr; }
    // The pUnk that every media type from Info carries: its count falls back
    // to 1 once every type was freed.
    CountedUnknown& TypeUnknown() { return m_typeUnknown; }

    std::function<void()> OnCall;

private:
    friend class OutputPin;
    std::vector<IPin*> Pins() override;
    HRESULT QueryExtra(REFIID riid, void** ppv) override;
    static DWORD WINAPI StreamThread(void* self);
    void Stream();
    void StopStreaming();

    std::vector<StreamEntry> m_streams;
    OutputPin* m_pin = nullptr;
    FILTER_STATE m_state = State_Stopped;
    CountedUnknown m_typeUnknown;
    std::mutex m_mutex;
    std::vector<EnableCall> m_enables;
    std::atomic<LONG> m_countCalls{0};
    std::atomic<LONG> m_infoCalls{0};
    std::atomic<LONG> m_delivered{0};
    std::atomic<LONG> m_drainTimeouts{0};
    std::atomic<LONG> m_drains{0};
    std::atomic<bool> m_drainWanted{false};
    HANDLE m_thread = nullptr;
    HANDLE m_stopEvent;
    HANDLE m_drained;
    HANDLE m_resume;
};

// A filter that offers nothing beyond IBaseFilter, to stand in for the
// decoders and renderers that carry no IAMStreamSelect.
class PlainFilter : public FilterBase {
public:
    PlainFilter();
    ~PlainFilter() override = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override;
    LONG Refs() const { return RefCount(); }
    std::atomic<LONG> QueryInterfaceCalls{0};

private:
    std::vector<IPin*> Pins() override { return {}; }
};

// Runs call on a thread of its own and reports whether it finished within
// timeoutMs (the thread is abandoned if not).
bool FinishesWithin(DWORD timeoutMs, std::function<void()> call);

using support::WaitUntil;
using support::PinOf;

// The splitter's output -> filter -> a renderer of the platform's (by class),
// connected in a Wine graph; a failing step is a test failure.
struct SplitterGraph {
    void Build(StreamSelectFilter& splitter, const wchar_t* splitterName, IBaseFilter* filter, REFCLSID rendererClass,
               bool noClock);
    // Stops nothing: lets go of every reference and expects the graph's
    // last one to go with it.
    void Release();

    support::ComPtr<IGraphBuilder> graph;
    support::ComPtr<IBaseFilter> renderer;
    support::ComPtr<IPin> ourIn, ourOut, rendererIn;
    support::ComPtr<IMediaControl> control;
};

}  // namespace peers
