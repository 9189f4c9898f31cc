// IMediaSeeking for a test sink: every call is the upstream pin's answer, as
// a renderer passes seeking on, so that the graph can seek through the sink.
// Written against the raw interface, not on our base classes.
#pragma once

#include <windows.h>
#include <strmif.h>

namespace support {

// Keeps no seeking state of its own. Each method wraps its arguments in a lambda and gives it to
// Forward, which fetches the upstream interface anew, so a changed connection takes effect at the
// next call. Time format, positions and rate live upstream, and a format set here applies to later
// calls only as far as the upstream object keeps it.
class UpstreamSeeking : public IMediaSeeking {
public:
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        return Forward([&](IMediaSeeking* s) { return s->GetCapabilities(caps); });
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override {
        return Forward([&](IMediaSeeking* s) { return s->CheckCapabilities(caps); });
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override {
        return Forward([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override {
        return Forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
    }
    STDMETHODIMP GetTimeFormat(GUID* format) override {
        return Forward([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override {
        return Forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
    }
    STDMETHODIMP SetTimeFormat(const GUID* format) override {
        return Forward([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
    }
    STDMETHODIMP GetDuration(LONGLONG* duration) override {
        return Forward([&](IMediaSeeking* s) { return s->GetDuration(duration); });
    }
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override {
        return Forward([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
        return Forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override {
        // A null format pointer means the current time format, which only the upstream object
        // knows, so the pointers are passed on as they are.
        return Forward([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        // The positions are in and out parameters: with AM_SEEKING_ReturnTime in the flags, the
        // upstream object writes the resulting times straight into the caller's variables.
        return Forward([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
    }
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
        return Forward([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
    }
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
        return Forward([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
    }
    STDMETHODIMP SetRate(double rate) override {
        return Forward([&](IMediaSeeking* s) { return s->SetRate(rate); });
    }
    STDMETHODIMP GetRate(double* rate) override {
        return Forward([&](IMediaSeeking* s) { return s->GetRate(rate); });
    }
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
        return Forward([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
    }

protected:
    // Protected and not virtual: a sink cannot be deleted through this interface, and its lifetime
    // stays with the reference count of the derived class.
    ~UpstreamSeeking() = default;
    // The upstream pin's IMediaSeeking, referenced; a failure is what every
    // seeking call then answers.
    virtual HRESULT GetUpstreamSeeking(IMediaSeeking** seeking) = 0;

private:
    // The lambdas capture the caller's arguments by reference, which holds because the call is
    // made before Forward returns.
    template <typename Call>
    HRESULT Forward(Call call) {
        IMediaSeeking* seeking = nullptr;
        HRESULT hr = GetUpstreamSeeking(&seeking);
        // The call is not made in this case, so the caller's output variables keep their old
        // values.
        if (FAILED(hr)) return hr;
        hr = call(seeking);
        // Gives back the reference from GetUpstreamSeeking after the call, whether that succeeded
        // or not; hr already holds the answer to pass on.
        seeking->Release();
        return hr;
    }
};

}  // namespace support
