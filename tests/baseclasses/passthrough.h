// A pass-through audio transform built on the base classes: what the tests
// put in real graphs. It takes any WAVEFORMATEX audio, offers the same type
// downstream and copies each buffer.
#pragma once

#include <atomic>

#include "baseclasses/classfactory.h"
#include "baseclasses/transform.h"

// {6F1A33E2-8C47-4C4B-9E7B-2D5A1C0B7E11}
inline const CLSID CLSID_TestPassThrough = {
    0x6f1a33e2, 0x8c47, 0x4c4b, {0x9e, 0x7b, 0x2d, 0x5a, 0x1c, 0x0b, 0x7e, 0x11}};

class PassThrough : public CTransformFilter {
public:
    // A new filter with one reference (on its controlling unknown).
    static PassThrough* Create(LPUNKNOWN outer = nullptr);

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return setup; }
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    STDMETHODIMP Stop() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Counts and what the streaming hooks saw of the locks.
    std::atomic<int> started{0}, stopped{0}, transformed{0};
    std::atomic<int> beginFlushes{0}, endFlushes{0}, newSegments{0};
    std::atomic<REFERENCE_TIME> lastSegmentStart{0};
    // Calls in progress, for reports of a hung graph.
    std::atomic<int> inReceive{0}, inEndOfStream{0}, inStop{0};
    std::atomic<bool> startLocksHeld{false}, stopLocksHeld{false};
    // Buffers asked of the output allocator beyond the input's (tests of
    // DecideAllocator may want a size an allocator refuses).
    LONG extraBuffers = 0;
    // Registration data that IAMovieSetup registers (none by default).
    const AMOVIESETUP_FILTER* setup = nullptr;
    // When set, CheckInputType takes only this many channels.
    WORD onlyChannels = 0;
    // CheckTransform takes any audio output type (so that an input type
    // change need not match the output).
    bool anyOutputFormat = false;
    // S_FALSE from Transform for every sample (a skip).
    bool skipAll = false;

protected:
    explicit PassThrough(LPUNKNOWN outer) : CTransformFilter(L"PassThrough", outer, CLSID_TestPassThrough) {}
};
