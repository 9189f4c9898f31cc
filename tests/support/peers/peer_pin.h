// The IPin half that the raw-COM test pins share: reference counting (the
// owning filter's, or the pin's own when it has none), the connected pin and
// the connection type, the answers about the pin itself, the type
// enumerator, Disconnect, and an output pin's answers to stream calls. Each
// pin overrides what it really does differently; where only a detail
// differs, an option says how.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/peers/media_type.h"

namespace peers {

class PeerPin : public IPin {
public:
    struct Options {
        PIN_DIRECTION dir = PINDIR_INPUT;
        std::wstring name;
        // Held around the connection state (ConnectedTo, ConnectionMediaType,
        // Disconnect) when set: the pin's own lock, for pins whose samples
        // come on another thread.
        std::mutex* lock = nullptr;
        // ConnectionMediaType zeroes the caller's record while unconnected.
        bool clearsTypeUnconnected = false;
    };

    // IUnknown; interfaces beyond IPin come from QueryMore.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPin. Connect and ReceiveConnection answer E_UNEXPECTED (the pin of
    // the other direction overrides one of them); the stream calls answer
    // as an output pin does.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // The connected pin (referenced) and the connection type (a copy on the
    // task allocator), both null while unconnected.
    IPin* peer = nullptr;
    AM_MEDIA_TYPE* type = nullptr;

protected:
    explicit PeerPin(Options options) : m_options(std::move(options)) {}
    virtual ~PeerPin();
    PeerPin(const PeerPin&) = delete;
    PeerPin& operator=(const PeerPin&) = delete;

    // The filter the pin belongs to (not referenced): QueryPinInfo names
    // it and the pin's reference count goes to it. Null: the pin counts
    // its own references and deletes itself.
    virtual IBaseFilter* Owner() const = 0;
    // An interface beyond IPin, not referenced yet; null when not answered.
    virtual void* QueryMore(REFIID) { return nullptr; }
    // The types EnumMediaTypes lists, copies it takes over.
    virtual std::vector<AM_MEDIA_TYPE*> Offers() { return {}; }
    // The connection type handed out by ConnectionMediaType (while connected).
    virtual HRESULT CopyConnectionType(AM_MEDIA_TYPE* out);
    // Lets go of the connection (under the lock, when there is one); a pin
    // holding more than the peer and the type releases that first.
    virtual void Drop();

    // Takes peer and a copy of t as the connection.
    void Attach(IPin* connector, const AM_MEDIA_TYPE& t);
    // The offers for a list of held types.
    static std::vector<AM_MEDIA_TYPE*> Copies(const std::vector<Type>& types);

    // The pin's own count (meaningful without an owner).
    LONG OwnCount() const { return m_ref; }

    Options m_options;

private:
    std::unique_lock<std::mutex> Hold();
    LONG m_ref = 1;
};

// The IMemInputPin half that the input pins share. The allocator offered
// through GetAllocator is OfferedAllocator's (none: VFW_E_NO_ALLOCATOR);
// ReceiveMultiple hands the samples to Receive one by one and stops at the
// first answer that is not S_OK.
class PeerInputPin : public PeerPin, public IMemInputPin {
public:
    struct InputOptions {
        bool canBlock = false;            // what ReceiveCanBlock answers (S_OK / S_FALSE)
        bool countsFailedSample = false;  // ReceiveMultiple counts the sample it stopped at as done
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return PeerPin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return PeerPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PeerPin::Release(); }
    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override;
    STDMETHODIMP ReceiveCanBlock() override { return m_input.canBlock ? S_OK : S_FALSE; }

protected:
    PeerInputPin(Options options, InputOptions input) : PeerPin(std::move(options)), m_input(input) {
        m_options.dir = PINDIR_INPUT;
    }
    // IMemInputPin is answered unless this says no.
    virtual bool OffersMemInput() const { return true; }
    void* QueryMore(REFIID riid) override;
    virtual IMemAllocator* OfferedAllocator() { return nullptr; }

private:
    InputOptions m_input;
};

}  // namespace peers
