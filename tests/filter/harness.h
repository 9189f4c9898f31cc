// A CSoundTrans made in the test process (white box), with a hand-driven
// source pin on its input and a recording pin on its output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "filter/soundtrans.h"
#include "support/com.h"
#include "support/peers/pins.h"

namespace harness {

// Owns one filter object through its non-delegating unknown.
class FilterObject {
public:
    FilterObject() {
        HRESULT hr = S_OK;
        CUnknown* unknown = CSoundTrans::CreateInstance(nullptr, &hr);
        EXPECT_HRESULT_SUCCEEDED(hr);
        unknown->NonDelegatingAddRef();
        filter = static_cast<CSoundTrans*>(unknown);
        filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base));
        input = filter->GetPin(0);
        output = filter->GetPin(1);
    }
    ~FilterObject() {
        if (base) base->Release();
        // Everything a test took must have been given back.
        EXPECT_EQ(0u, filter->NonDelegatingRelease());
    }
    FilterObject(const FilterObject&) = delete;
    FilterObject& operator=(const FilterObject&) = delete;

    CSoundTrans* filter = nullptr;
    IBaseFilter* base = nullptr;
    CBasePin* input = nullptr;   // borrowed
    CBasePin* output = nullptr;  // borrowed
};

// The filter between a SourcePin and a RecordingPin.
class Chain : public FilterObject {
public:
    Chain() {
        source = new peers::SourcePin();
        sink = new peers::RecordingPin();
        sinkAllocator = new peers::Allocator();
        sink->allocator = sinkAllocator;
        sinkAllocator->AddRef();
    }
    ~Chain() {
        base->Stop();
        output->Disconnect();
        sink->Disconnect();
        input->Disconnect();
        source->Disconnect();
        EXPECT_EQ(0, sinkAllocator->outstanding.load()) << "an output sample was not released";
        sinkAllocator->Release();
        sink->Release();
        source->Release();
    }

    // Connects the input with type (upstream buffers of upstreamBuffer
    // bytes) and the output to the recording pin.
    HRESULT Connect(const AM_MEDIA_TYPE* type, LONG upstreamBuffer = 65536) {
        upstreamAllocator = new peers::Allocator();
        ALLOCATOR_PROPERTIES request = {4, upstreamBuffer, 1, 0}, actual;
        upstreamAllocator->SetProperties(&request, &actual);
        HRESULT hr = source->ConnectTo(input, type, upstreamAllocator);
        upstreamAllocator->Release();
        if (FAILED(hr)) return hr;
        return output->Connect(sink, nullptr);
    }

    // A sample of the given bytes, timed when start/stop are given.
    static peers::Sample* MakeSample(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start = nullptr,
                                     const REFERENCE_TIME* stop = nullptr) {
        auto* s = new peers::Sample(static_cast<LONG>(bytes.size()));
        if (!bytes.empty()) std::memcpy(s->data.data(), bytes.data(), bytes.size());
        s->actual = static_cast<LONG>(bytes.size());
        if (start) {
            REFERENCE_TIME a = *start, b = stop ? *stop : 0;
            s->SetTime(&a, stop ? &b : nullptr);
        }
        s->setTimeCalls = 0;
        return s;
    }

    HRESULT Send(IMediaSample* sample) { return source->Send(sample); }

    // The settings interface, held for the caller.
    support::ComPtr<ISoundtrans> Settings() {
        support::ComPtr<ISoundtrans> st;
        EXPECT_EQ(S_OK, base->QueryInterface(IID_ISoundtrans, &st));
        return st;
    }

    peers::SourcePin* source = nullptr;
    peers::RecordingPin* sink = nullptr;
    peers::Allocator* sinkAllocator = nullptr;
    peers::Allocator* upstreamAllocator = nullptr;  // borrowed, owned by the source pin
};

inline support::ComPtr<ISoundtrans> Settings(Chain& c) { return c.Settings(); }

}  // namespace harness
