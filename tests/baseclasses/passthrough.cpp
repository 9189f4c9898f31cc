/*
 * Copies each input buffer unchanged to the output while counting the calls the base class makes,
 * so that tests can see how a graph drives the filter. A connection passes through the type checks
 * and the buffer sizing; samples then enter at Receive, and the base class calls Transform for the
 * copy. The flush, segment and stop overrides only record the call and hand it on. Public switches
 * change what is accepted or skipped, and the counters are atomic because streaming and
 * application threads both touch them.
 */
#include "passthrough.h"

#include <cstring>
#include <new>

// Returns null when the allocation fails. The non-delegating call counts on the filter itself even
// when an outer object is given.
PassThrough* PassThrough::Create(LPUNKNOWN outer) {
    auto* filter = new (std::nothrow) PassThrough(outer);
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

HRESULT PassThrough::CheckInputType(const CMediaType* type) {
    // WAVEFORMATEX is 18 bytes; taking off the two of cbSize also admits the 16-byte PCM form.
    // cbSize is therefore not read here.
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) ||
        type->FormatLength() < sizeof(WAVEFORMATEX) - 2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    if (onlyChannels && wfx->nChannels != onlyChannels) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT PassThrough::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (anyOutputFormat) return IsEqualGUID(*out->Type(), MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(*out->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*out->Subtype(), *in->Subtype()) ||
        !IsEqualGUID(*out->FormatType(), *in->FormatType()) || out->FormatLength() != in->FormatLength() ||
        std::memcmp(out->Format(), in->Format(), in->FormatLength()) != 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT PassThrough::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pInput->CurrentMediaType());
}

HRESULT PassThrough::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    IMemAllocator* upstream = nullptr;
    HRESULT hr = m_pInput->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES in{};
    hr = upstream->GetProperties(&in);
    upstream->Release();
    if (FAILED(hr)) return hr;
    // For 44100 Hz stereo at 16 bits, this makes the buffer 176400 bytes.
    if (in.cbBuffer <= 0) {
        // Upstream has not sized its allocator yet: a second of audio.
        auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format());
        in.cbBuffer = static_cast<LONG>(wfx->nAvgBytesPerSec);
    }
    // The request may already hold the downstream side's wishes, so values are raised to a minimum
    // and not overwritten.
    if (request->cBuffers < 1) request->cBuffers = 1;
    request->cBuffers += extraBuffers;
    if (request->cbBuffer < in.cbBuffer) request->cbBuffer = in.cbBuffer;
    if (request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than was asked, so the actual values decide.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT PassThrough::Transform(IMediaSample* in, IMediaSample* out) {
    if (skipAll) return S_FALSE;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr)) return hr;
    hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    LONG length = in->GetActualDataLength();
    // The valid length is compared with the output's capacity before the copy, as the two samples
    // may come from allocators of different sizes.
    if (length > out->GetSize()) return E_FAIL;
    std::memcpy(dst, src, length);
    out->SetActualDataLength(length);
    ++transformed;
    return S_OK;
}

HRESULT PassThrough::StartStreaming() {
    // Recorded inside the hook, because the locks can only be observed while the base class is
    // making the call.
    startLocksHeld = m_csFilter.IsLockedByMe() && m_csReceive.IsLockedByMe();
    ++started;
    return S_OK;
}

HRESULT PassThrough::StopStreaming() {
    stopLocksHeld = m_csFilter.IsLockedByMe() && m_csReceive.IsLockedByMe();
    ++stopped;
    return S_OK;
}

HRESULT PassThrough::BeginFlush() {
    ++beginFlushes;
    return CTransformFilter::BeginFlush();
}

HRESULT PassThrough::EndFlush() {
    ++endFlushes;
    return CTransformFilter::EndFlush();
}

HRESULT PassThrough::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    ++newSegments;
    lastSegmentStart = start;
    return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT PassThrough::Receive(IMediaSample* sample) {
    ++inReceive;
    HRESULT hr = CTransformFilter::Receive(sample);
    --inReceive;
    return hr;
}

HRESULT PassThrough::EndOfStream() {
    ++inEndOfStream;
    HRESULT hr = CTransformFilter::EndOfStream();
    --inEndOfStream;
    return hr;
}

STDMETHODIMP PassThrough::Stop() {
    ++inStop;
    HRESULT hr = CTransformFilter::Stop();
    --inStop;
    return hr;
}
