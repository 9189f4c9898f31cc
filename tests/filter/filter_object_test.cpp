// The filter object: its COM identity, aggregation, pins and property pages.
#include "harness.h"
#include "support/com.h"
#include "support/outer.h"

#include <string>
#include <thread>

namespace {

using harness::FilterObject;

// Walks a table of interface identifiers through the filter's public QueryInterface. The pin,
// seeking and audio control interfaces must be refused on the filter itself.
TEST(FilterObject, AnswersItsInterfacesAndRefusesOthers) {
    FilterObject f;
    struct Row {
        const IID* iid;
        const char* name;
        bool present;
    } rows[] = {
        {&IID_IUnknown, "IUnknown", true},
        {&IID_IBaseFilter, "IBaseFilter", true},
        {&IID_IMediaFilter, "IMediaFilter", true},
        {&IID_IPersist, "IPersist", true},
        {&IID_ISoundtrans, "ISoundtrans", true},
        {&IID_ISpecifyPropertyPages, "ISpecifyPropertyPages", true},
        {&IID_IPin, "IPin", false},
        {&IID_IMemInputPin, "IMemInputPin", false},
        {&IID_IMediaSeeking, "IMediaSeeking", false},
        {&IID_IBasicAudio, "IBasicAudio", false},
    };
    for (const Row& row : rows) {
        // A junk pointer goes in, so the null check on refusal proves that QueryInterface cleared
        // the output and did not merely leave it alone.
        void* p = reinterpret_cast<void*>(0xdeadbeef);
        HRESULT hr = f.Filter->QueryInterface(*row.iid, &p);
        if (row.present) {
            EXPECT_EQ(S_OK, hr) << row.name;
            ASSERT_NE(nullptr, p) << row.name;
            static_cast<IUnknown*>(p)->Release();
        } else {
            EXPECT_EQ(E_NOINTERFACE, hr) << row.name;
            EXPECT_EQ(nullptr, p) << row.name;
        }
    }
    // A null output pointer is reported as E_POINTER both on the non-delegating path and through
    // the public one.
    EXPECT_EQ(E_POINTER, f.Trans->NonDelegatingQueryInterface(IID_ISoundtrans, nullptr));
    EXPECT_EQ(E_POINTER, f.Filter->QueryInterface(IID_ISpecifyPropertyPages, nullptr));
}

// COM requires every interface of an object to give the same IUnknown pointer, since callers
// compare those pointers to tell objects apart.
TEST(FilterObject, AddedInterfacesShareOneIdentity) {
    FilterObject f;
    support::ComPtr<ISoundtrans> st;
    support::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(S_OK, f.Filter->QueryInterface(IID_ISoundtrans, &st));
    ASSERT_EQ(S_OK, st->QueryInterface(IID_ISpecifyPropertyPages, &pages));
    support::ComPtr<IUnknown> a, b, c;
    st->QueryInterface(IID_IUnknown, &a);
    pages->QueryInterface(IID_IUnknown, &b);
    f.Filter->QueryInterface(IID_IUnknown, &c);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), c.Get());
    // One count for the object, whichever interface is used.
    ULONG before = peers::RefCount(f.Filter.Get());
    // The reference is added through one interface and observed through another, which would fail
    // if either kept a count of its own.
    st->AddRef();
    EXPECT_EQ(before + 1, peers::RefCount(pages.Get()));
    st->Release();
    a.Reset();
    b.Reset();
    c.Reset();
    pages.Reset();
    st.Reset();
}

using support::Outer;

// When aggregated, the filter's interfaces pass their IUnknown calls to the outer object, while
// the non-delegating methods keep governing the inner object's own lifetime.
TEST(FilterObject, AggregatedFilterDelegatesToTheOuterObject) {
    Outer outer;
    HRESULT hr = S_OK;
    CUnknown* unknown = CSoundTrans::CreateInstance(&outer, &hr);
    ASSERT_NE(nullptr, unknown);
    // A CUnknown object starts with a count of zero, so the test takes the first reference itself;
    // the NonDelegatingRelease at the end gives it back and must reach 0.
    unknown->NonDelegatingAddRef();
    auto* filter = static_cast<CSoundTrans*>(unknown);
    // INonDelegatingUnknown declares its three methods in the same order as IUnknown, so the outer
    // object can call the inner one through an IUnknown pointer.
    outer.inner = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(unknown));

    ISoundtrans* st = nullptr;
    ASSERT_EQ(S_OK, unknown->NonDelegatingQueryInterface(IID_ISoundtrans, reinterpret_cast<void**>(&st)));
    EXPECT_EQ(2, outer.refs);  // the reference went to the outer object
    support::ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, st->QueryInterface(IID_IUnknown, &identity));
    // Asking the inner interface for IUnknown must reach the outer object, which answers with
    // itself and counts one query.
    EXPECT_EQ(&outer, identity.Get());
    EXPECT_EQ(1, outer.queries);
    identity.Reset();
    st->Release();
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(0u, filter->NonDelegatingRelease());
}

TEST(FilterObject, GivesItsClassIdentifier) {
    FilterObject f;
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, f.Filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_Telmarin, clsid));
}

// Checks the two pins by index, by name and identifier, through FindPin and through the
// enumerator; all four routes must lead to the same two objects, input first.
TEST(FilterObject, HasTwoPinsAndNoOthers) {
    FilterObject f;
    EXPECT_EQ(2, f.Trans->GetPinCount());
    EXPECT_EQ(nullptr, f.Trans->GetPin(2));
    EXPECT_EQ(nullptr, f.Trans->GetPin(-1));
    ASSERT_NE(nullptr, f.In());
    ASSERT_NE(nullptr, f.Out());
    // The same objects on every call.
    EXPECT_EQ(f.In(), f.Trans->GetPin(0));
    EXPECT_EQ(f.Out(), f.Trans->GetPin(1));

    struct Row {
        IPin* pin;
        const wchar_t* name;
        const wchar_t* id;
        PIN_DIRECTION dir;
    } rows[] = {{f.In(), L"XForm In", L"In", PINDIR_INPUT}, {f.Out(), L"XForm Out", L"Out", PINDIR_OUTPUT}};
    for (const Row& row : rows) {
        PIN_INFO info;
        // Filling the structure with 0xcc keeps leftover zeros from passing for values that
        // QueryPinInfo wrote.
        std::memset(&info, 0xcc, sizeof info);
        ASSERT_EQ(S_OK, row.pin->QueryPinInfo(&info));
        // QueryPinInfo adds a reference to the filter it returns. The owner holds it while the
        // pointer is compared and then gives it back.
        auto owner = support::Adopt(info.pFilter);
        EXPECT_EQ(std::wstring(row.name), info.achName);
        EXPECT_EQ(row.dir, info.dir);
        EXPECT_EQ(f.Filter.Get(), info.pFilter);
        owner.Reset();
        LPWSTR id = nullptr;
        ASSERT_EQ(S_OK, row.pin->QueryId(&id));
        EXPECT_EQ(std::wstring(row.id), id);
        // QueryId allocates the string with the COM task allocator, and the caller has to free it.
        CoTaskMemFree(id);
        support::ComPtr<IPin> found;
        ASSERT_EQ(S_OK, f.Filter->FindPin(row.id, &found));
        EXPECT_EQ(row.pin, found.Get());
        found.Reset();
    }

    support::ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, f.Filter->EnumPins(&pins));
    IPin* got[3] = {};
    ULONG n = 0;
    // Asking for three when two exist gives S_FALSE with a count of 2, and only those two entries
    // hold references to release.
    EXPECT_EQ(S_FALSE, pins->Next(3, got, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(static_cast<IPin*>(f.In()), got[0]);
    EXPECT_EQ(static_cast<IPin*>(f.Out()), got[1]);
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    pins.Reset();
}

TEST(FilterObject, HandsOutItsPinsWithoutWaitingForTheFilterLock) {
    FilterObject f;  // the pins exist now
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CBasePin* got = nullptr;
    // The lock is re-entrant for the thread that owns it, so the call to GetPin has to come from a
    // second thread to show whether it waits.
    f.Trans->m_csFilter.Lock();  // as a state change on another thread would
    std::thread streaming([&] {
        got = f.Trans->GetPin(1);
        SetEvent(done);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 5000)) << "GetPin waited for the filter lock";
    // Unlocking comes before the join: if GetPin did wait for the lock, joining first would hang
    // the test instead of reporting the failed wait.
    f.Trans->m_csFilter.Unlock();
    streaming.join();
    EXPECT_EQ(f.Out(), got);
    CloseHandle(done);
}

TEST(FilterObject, InputPinAnswersPinConnectionAndMayReconnectWhileActive) {
    FilterObject f;
    support::ComPtr<IPinConnection> connection;
    ASSERT_EQ(S_OK, f.In()->QueryInterface(IID_IPinConnection, &connection));
    connection.Reset();
    EXPECT_TRUE(f.In()->CanReconnectWhenActive());
}

// A pin lives as long as its filter, so a reference to either pin must raise the filter's count.
// Two pin references give before + 2, and releasing both restores it.
TEST(FilterObject, PinsHandTheirCountsToTheFilter) {
    FilterObject f;
    ULONG before = peers::RefCount(f.Filter.Get());
    f.In()->AddRef();
    EXPECT_EQ(before + 1, peers::RefCount(f.Filter.Get()));
    f.Out()->AddRef();
    EXPECT_EQ(before + 2, peers::RefCount(f.Filter.Get()));
    f.In()->Release();
    f.Out()->Release();
    EXPECT_EQ(before, peers::RefCount(f.Filter.Get()));
}

TEST(FilterObject, NamesItsPropertyPage) {
    FilterObject f;
    support::ComPtr<ISpecifyPropertyPages> spp;
    ASSERT_EQ(S_OK, f.Filter->QueryInterface(IID_ISpecifyPropertyPages, &spp));
    EXPECT_EQ(E_POINTER, spp->GetPages(nullptr));
    CAUUID pages;
    // Both fields start as junk, so the checks only pass if GetPages fills them in.
    pages.cElems = 0xdeadbeef;
    pages.pElems = reinterpret_cast<GUID*>(0xdeadbeef);
    ASSERT_EQ(S_OK, spp->GetPages(&pages));
    // Two pages are expected, the general one first; the count must be confirmed before the array
    // is indexed.
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_TRUE(IsEqualGUID(CLSID_TelmarinPropertyPage, pages.pElems[0]));
    EXPECT_TRUE(IsEqualGUID(CLSID_TelmarinAdvancedPage, pages.pElems[1]));
    EXPECT_FALSE(IsEqualGUID(CLSID_Telmarin, pages.pElems[0]));
    // The caller owns the page array and frees it with the task allocator.
    CoTaskMemFree(pages.pElems);
    spp.Reset();
}

// Pins the defaults of a new filter. Centre frequencies are kept in hundredths of a hertz, so 3125
// stands for 31.25 Hz, and the input format is all zero bytes until a type is set.
TEST(FilterObject, StartsWithTheEqualizerSetUpAndNoInputFormat) {
    FilterObject f;
    telmarin::ProcessingState& state = f.Trans->State();
    EXPECT_EQ(telmarin::ChannelStereo, state.ChannelMode);
    EXPECT_EQ(10, state.VolumeBoost);
    EXPECT_FALSE(state.EqEnabled);
    EXPECT_EQ(telmarin::CaptureNone, state.CaptureMode);
    for (uint8_t b : state.InputFormat) EXPECT_EQ(0, b);
    EXPECT_EQ(3125, state.Eq.CenterFreq[0]);  // 31.25 Hz
    for (int band = 0; band < telmarin::kEqBands; ++band) EXPECT_EQ(100, state.Eq.BandGain[band]);
    EXPECT_FALSE(f.Trans->FormatChangePending().load());
}

// With neither pin connected, the state changes still succeed, and GetState with a zero timeout
// must report running at once.
TEST(FilterObject, FilterStateChangesWithoutConnectionsAreHarmless) {
    FilterObject f;
    EXPECT_EQ(S_OK, f.Filter->Pause());
    EXPECT_EQ(S_OK, f.Filter->Run(0));
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, f.Filter->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
    EXPECT_EQ(S_OK, f.Filter->Stop());
}

}  // namespace
