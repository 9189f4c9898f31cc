/*
 * Turns seeking and position calls into the same calls on the upstream peer. A seeking or position
 * call looks the peer up afresh through m_pPin, so no position, rate or connection is remembered
 * here and a reconnected pin is followed at once. ForwardSeeking repeats an IMediaSeeking call;
 * ForwardPosition tries the peer's IMediaPosition and otherwise runs a fallback that converts
 * between seconds and media time. Automation callers enter through Invoke, which ends in the same
 * IMediaPosition methods. The type information is the one thing cached, on first use, and no lock
 * is taken here.
 */
#include "baseclasses/seeking.h"

#include <cmath>

using Microsoft::WRL::ComPtr;

namespace {

// Media time counts in units of 100 ns, so one second is 10,000,000 units.
const double kUnitsPerSecond = 10000000.0;

// Rounds to the nearest unit instead of truncating, so a product that falls just short of a whole
// number does not lose a unit. 1.5 s becomes 15,000,000 units, and ToSeconds turns that back into
// 1.5.
LONGLONG ToUnits(REFTIME seconds) { return static_cast<LONGLONG>(std::llround(seconds * kUnitsPerSecond)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<double>(units) / kUnitsPerSecond; }

}  // namespace

// *phr is written only on failure, so the caller sets it to S_OK beforehand. With a null pin the
// object is still constructed, but its peer lookups then answer E_UNEXPECTED.
CPosPassThru::CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CUnknown(name, outer), m_pPin(pin) {
    if (!pin && phr) *phr = E_POINTER;
}

CPosPassThru::~CPosPassThru() = default;

// IMediaPosition derives from IDispatch, so one pointer serves both identifiers. Other interfaces
// are left to CUnknown.
STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// The interface riid of pin's peer: VFW_E_NOT_CONNECTED without a peer,
// E_NOTIMPL when the peer lacks it.
template <class T>
HRESULT PeerInterface(IPin* pin, REFIID riid, ComPtr<T>& out) {
    // Cleared first, so that a failed lookup cannot leave the caller with an interface from an
    // earlier one.
    out.Reset();
    if (!pin) return E_UNEXPECTED;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
    // Whatever error the peer gives is reduced to E_NOTIMPL, which lets callers tell "cannot do
    // it" from "not connected".
    if (FAILED(peer->QueryInterface(riid, &out)) || !out) {
        out.Reset();
        return E_NOTIMPL;
    }
    return S_OK;
}

}  // namespace

HRESULT CPosPassThru::GetPeerSeeking(ComPtr<IMediaSeeking>& seeking) {
    return PeerInterface(m_pPin, IID_IMediaSeeking, seeking);
}

HRESULT CPosPassThru::GetPeerPosition(ComPtr<IMediaPosition>& position) {
    return PeerInterface(m_pPin, IID_IMediaPosition, position);
}

// Each IMediaSeeking call: find the peer's interface, make the same call.
template <typename Call>
HRESULT CPosPassThru::ForwardSeeking(Call call) {
    // The ComPtr holds a reference for the whole call, so the peer's interface outlives a
    // disconnect that happens meanwhile.
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = GetPeerSeeking(seeking);
    if (FAILED(hr)) return hr;
    return call(seeking.Get());
}

// The fallback runs when the interface cannot be had, not when the call on it fails: an error from
// the peer's own IMediaPosition goes straight back. An unconnected pin also takes the fallback,
// which does its own lookup and reports VFW_E_NOT_CONNECTED.
template <typename Call, typename Fallback>
HRESULT CPosPassThru::ForwardPosition(Call call, Fallback fallback) {
    ComPtr<IMediaPosition> position;
    if (SUCCEEDED(GetPeerPosition(position))) return call(position.Get());
    return fallback();
}

// Here and in the methods below that check it, a null result pointer is refused before the lookup,
// so E_POINTER wins over VFW_E_NOT_CONNECTED.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(caps); });
}
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(caps); });
}
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
}
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
}
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
}
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
}
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
}
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetDuration(duration); });
}
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
}
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat) {
    // Only the target is checked. A null format is legal and stands for the current time format,
    // so both formats go to the peer as they are.
    if (!target) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}
// Null pointers pass through unchecked, because a caller may leave out one of the two positions;
// put_CurrentPosition and put_StopTime below do so.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    return ForwardSeeking([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}
STDMETHODIMP CPosPassThru::SetRate(double rate) {
    return ForwardSeeking([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP CPosPassThru::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    return ForwardSeeking([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}

// IDispatch

HRESULT CPosPassThru::LoadTypeInfo() {
    // Only success is cached. If the type library cannot be loaded, m_pTypeInfo stays null and the
    // next call tries again.
    if (m_pTypeInfo) return S_OK;
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, LOCALE_USER_DEFAULT, &lib);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(IID_IMediaPosition, &m_pTypeInfo);
}

STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP CPosPassThru::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    // CopyTo adds a reference for the caller, who releases it; the cached one stays.
    return m_pTypeInfo.CopyTo(info);
}

// riid is reserved in IDispatch and has to be IID_NULL, here and in Invoke.
STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(m_pTypeInfo.Get(), names, count, ids);
}

STDMETHODIMP CPosPassThru::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* excep, UINT* argErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    // DispInvoke calls through the vtable that the type information describes, so it must get the
    // IMediaPosition pointer and not another base of this object.
    return DispInvoke(static_cast<IMediaPosition*>(this), m_pTypeInfo.Get(), id, flags, params, result, excep, argErr);
}

// IMediaPosition: the peer's own when it has one, else its IMediaSeeking.

HRESULT CPosPassThru::SeekingTime(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), REFTIME* seconds) {
    // Reads one time through the given IMediaSeeking getter and converts it to seconds. The peer's
    // format is tested, never changed: in a frame format a value of 250 would otherwise be taken
    // for 0.000025 s. *seconds is written only on success; 25,000,000 units give 2.5.
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = GetPeerSeeking(seeking);
    if (FAILED(hr)) return hr;
    LONGLONG units = 0;
    // A peer using another format answers S_FALSE, which is a success code, so the test has to be
    // for S_OK and not SUCCEEDED.
    hr = seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (hr == S_OK) hr = (seeking.Get()->*get)(&units);
    else hr = VFW_E_NO_TIME_FORMAT;
    if (SUCCEEDED(hr)) *seconds = ToSeconds(units);
    return hr;
}

namespace {

// Positions set through the peer's IMediaSeeking, in media time.
HRESULT SeekingSetPositions(IMediaSeeking* seeking, LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                            DWORD stopFlags) {
    // The units handed over are 100 ns counts, so a peer counting in anything else is refused
    // before its position moves.
    if (seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) return VFW_E_NO_TIME_FORMAT;
    return seeking->SetPositions(current, currentFlags, stop, stopFlags);
}

}  // namespace

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length) {
    if (!length) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->get_Duration(length); },
                           [&] { return SeekingTime(&IMediaSeeking::GetDuration, length); });
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->get_CurrentPosition(time); },
                           [&] { return SeekingTime(&IMediaSeeking::GetCurrentPosition, time); });
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time) {
    if (!time) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->get_StopTime(time); },
                           [&] { return SeekingTime(&IMediaSeeking::GetStopPosition, time); });
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time) {
    if (!time) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->get_PrerollTime(time); },
                           [&] { return SeekingTime(&IMediaSeeking::GetPreroll, time); });
}

// In the fallback, 1.5 s goes out as an absolute current position of 15,000,000, while the null
// stop with AM_SEEKING_NoPositioning leaves the stop time as it was.
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time) {
    return ForwardPosition([&](IMediaPosition* p) { return p->put_CurrentPosition(time); }, [&] {
        return ForwardSeeking([&](IMediaSeeking* s) {
            LONGLONG units = ToUnits(time);
            return SeekingSetPositions(s, &units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        });
    });
}

// The mirror of put_CurrentPosition: only the stop time moves.
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time) {
    return ForwardPosition([&](IMediaPosition* p) { return p->put_StopTime(time); }, [&] {
        return ForwardSeeking([&](IMediaSeeking* s) {
            LONGLONG units = ToUnits(time);
            return SeekingSetPositions(s, nullptr, AM_SEEKING_NoPositioning, &units, AM_SEEKING_AbsolutePositioning);
        });
    });
}

// Unlike get_PrerollTime, which can fall back on GetPreroll, this needs the peer's IMediaPosition.
// Lookup errors other than VFW_E_NOT_CONNECTED come back as E_NOTIMPL.
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time) {
    ComPtr<IMediaPosition> position;
    HRESULT hr = GetPeerPosition(position);
    if (FAILED(hr)) {
        // IMediaSeeking has no way to set a preroll: the peer cannot do it.
        return hr == VFW_E_NOT_CONNECTED ? hr : E_NOTIMPL;
    }
    return position->put_PrerollTime(time);
}

// A rate is a plain factor without a time unit, so the fallback needs no format check and uses
// this object's own SetRate, which forwards to the peer.
STDMETHODIMP CPosPassThru::put_Rate(double rate) {
    return ForwardPosition([&](IMediaPosition* p) { return p->put_Rate(rate); }, [&] { return SetRate(rate); });
}

STDMETHODIMP CPosPassThru::get_Rate(double* rate) {
    if (!rate) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->get_Rate(rate); }, [&] { return GetRate(rate); });
}

namespace {

// Turns one capability bit into an automation boolean, where true is OATRUE (-1) and not 1. *can
// stays untouched when the peer fails.
HRESULT CanSeek(IMediaSeeking* seeking, DWORD capability, LONG* can) {
    DWORD caps = 0;
    HRESULT hr = seeking->GetCapabilities(&caps);
    if (FAILED(hr)) return hr;
    *can = (caps & capability) ? OATRUE : OAFALSE;
    return S_OK;
}

}  // namespace

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* can) {
    if (!can) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->CanSeekForward(can); }, [&] {
        return ForwardSeeking([&](IMediaSeeking* s) { return CanSeek(s, AM_SEEKING_CanSeekForwards, can); });
    });
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* can) {
    if (!can) return E_POINTER;
    return ForwardPosition([&](IMediaPosition* p) { return p->CanSeekBackward(can); }, [&] {
        return ForwardSeeking([&](IMediaSeeking* s) { return CanSeek(s, AM_SEEKING_CanSeekBackwards, can); });
    });
}
