// CPosPassThru: IMediaSeeking and IMediaPosition for a pin that has no
// position of its own, answered by the upstream filter: every call goes to
// the peer of the given input pin. IMediaPosition is served by the peer's
// IMediaPosition when it has one, else through its IMediaSeeking in media
// time. Made as an aggregated part of an output pin (outer = the pin).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "baseclasses/unknown.h"

class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
public:
    // pin is the input pin whose peer answers; not referenced (it belongs to
    // the same filter as the outer pin). E_POINTER in *phr for a null pin.
    CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin);
    ~CPosPassThru() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    // IMediaSeeking, IMediaPosition, IDispatch.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking. Without a connected input: VFW_E_NOT_CONNECTED; a peer
    // without IMediaSeeking: E_NOTIMPL.
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // IDispatch, through the type information of IMediaPosition.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;

    // IMediaPosition, times in seconds.
    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* can) override;
    STDMETHODIMP CanSeekBackward(LONG* can) override;

protected:
    // The peer's IMediaSeeking / IMediaPosition.
    HRESULT GetPeerSeeking(Microsoft::WRL::ComPtr<IMediaSeeking>& seeking);
    HRESULT GetPeerPosition(Microsoft::WRL::ComPtr<IMediaPosition>& position);

private:
    // call(IMediaSeeking*) on the peer's interface, or why there is none.
    template <typename Call>
    HRESULT ForwardSeeking(Call call);
    // call(IMediaPosition*) on the peer's interface when it has one, else
    // fallback().
    template <typename Call, typename Fallback>
    HRESULT ForwardPosition(Call call, Fallback fallback);
    HRESULT SeekingTime(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), REFTIME* seconds);
    HRESULT LoadTypeInfo();
    IPin* m_pPin;
    Microsoft::WRL::ComPtr<ITypeInfo> m_pTypeInfo;
};
