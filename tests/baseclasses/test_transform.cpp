// CBaseFilter, the pins and CTransformFilter through a pass-through test
// transform, against peers written straight on the COM interfaces.
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "baseclasses/transform.h"
#include "com_test.h"
#include "passthrough.h"
#include "support/com.h"
#include "support/peers/pins.h"
#include "support/peers/raw.h"

namespace {

using peers::RawSink;
using peers::RawSource;
using peers::Type;

// Bytes in each input buffer. It also bounds the length given to MakeSample and is the least size
// expected of the output buffers.
const LONG kInputBuffer = 4096;

// Drives the filter by hand, with no graph and no streaming thread unless a test makes one. The
// test itself plays the upstream side: ConnectInput sets up the allocator, Start pauses and
// commits, and MakeSample and Send bring the data. Results are read from the sink's records and
// the filter's counters.
class TransformTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        filter = PassThrough::Create();
        ASSERT_NE(filter, nullptr);
        // The same object twice: base is what a client of the COM interface sees, while filter
        // gives access to the counters and switches of the test class.
        base = filter;
        in = filter->GetPin(0);
        // Pins from GetPin carry no reference, so in and out are not released in TearDown.
        out = filter->GetPin(1);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        source = new RawSource();
        sink = new RawSink();
        stereo = Type::Audio(2, 44100, 16);
    }

    void TearDown() override {
        // Stopped first, because pins refuse to disconnect while the filter is active.
        base->Stop();
        sink->Stop();
        // Null in tests that did not connect the input. The reference comes from GetAllocator in
        // ConnectInput.
        if (inputAllocator) inputAllocator->Release();
        out->Disconnect();
        sink->Pin()->Disconnect();
        in->Disconnect();
        source->Disconnect();
        // Each of the three should now hold its last reference, so a count above 0 points at a
        // reference that some call failed to give back.
        EXPECT_EQ(source->Release(), 0u);
        EXPECT_EQ(sink->Release(), 0u);
        EXPECT_EQ(base->Release(), 0u) << "the filter's references are back to zero";
        ComTest::TearDown();
    }

    // A view of the input pin with no reference added, so the result must not be released.
    IMemInputPin* InputMem() { return static_cast<IMemInputPin*>(filter->InputPin()); }

    // The source connects to our input and sizes our input allocator.
    void ConnectInput(Type type) {
        // Does by hand what an output pin does when it connects: join, fetch the input pin's
        // allocator, size it, and tell the pin that this allocator will be used. Call it once per
        // test, as a second call would overwrite the reference in inputAllocator.
        ASSERT_EQ(source->Connect(in, type.Get()), S_OK);
        ASSERT_EQ(InputMem()->GetAllocator(&inputAllocator), S_OK);
        // Two buffers of 4096 bytes, alignment 1, no prefix. Several tests count on there being
        // exactly two.
        ALLOCATOR_PROPERTIES want{2, kInputBuffer, 1, 0}, got{};
        ASSERT_EQ(inputAllocator->SetProperties(&want, &got), S_OK);
        ASSERT_EQ(InputMem()->NotifyAllocator(inputAllocator, FALSE), S_OK);
    }
    void ConnectBoth() {
        // The input has to come first, since the output pin takes its type from it. The null type
        // in Connect lets the two pins agree on one.
        ConnectInput(stereo);
        ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    }
    // Paused with both allocators committed, as an upstream pin would.
    void Start() {
        // Pause readies the filter and commits the output allocator. The input allocator belongs
        // to the upstream side, so the test commits it itself; without that GetBuffer would fail.
        ASSERT_EQ(base->Pause(), S_OK);
        ASSERT_EQ(inputAllocator->Commit(), S_OK);
    }

    // A buffer of the input allocator filled with a counting pattern.
    support::ComPtr<IMediaSample> MakeSample(LONG length, REFERENCE_TIME* start = nullptr,
                                             REFERENCE_TIME* stop = nullptr) {
        support::ComPtr<IMediaSample> sample;
        // With flags 0 this waits for a free buffer. A test that already holds both input buffers
        // would hang here, and before Start the call fails.
        EXPECT_EQ(inputAllocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        if (!sample) return nullptr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // The pattern depends on the length, so samples of different sizes differ from the first
        // byte. For length 400 it starts 144, 151, as 400 leaves 144 in a byte. The length is not
        // checked against the buffer and must stay within kInputBuffer.
        for (LONG i = 0; i < length; ++i) p[i] = static_cast<BYTE>(i * 7 + length);
        sample->SetActualDataLength(length);
        // With both pointers null the sample has no times, which the tests use to check that none
        // are made up on the way.
        sample->SetTime(start, stop);
        return sample;
    }
    // Gives the sample up as it goes: its buffer is back before the next.
    HRESULT Send(support::ComPtr<IMediaSample>& sample) {
        // Receive runs the whole path on the calling thread, through Transform and into the sink,
        // so the sink's records can be read as soon as this returns.
        HRESULT hr = InputMem()->Receive(sample.Get());
        sample.Reset();
        return hr;
    }
    // A named parameter is an lvalue even when declared with &&, so this calls the overload above
    // and not itself.
    HRESULT Send(support::ComPtr<IMediaSample>&& sample) { return Send(sample); }

    PassThrough* filter = nullptr;
    IBaseFilter* base = nullptr;
    CBasePin* in = nullptr;
    CBasePin* out = nullptr;
    RawSource* source = nullptr;
    RawSink* sink = nullptr;
    IMemAllocator* inputAllocator = nullptr;
    Type stereo;
};

// ------------------------------------------------------------ interfaces

template <typename T>
bool Has(T* object, REFIID riid) {
    // A pointer that is neither null nor valid, so the check below proves that a refused
    // QueryInterface really cleared it.
    IUnknown* unk = reinterpret_cast<IUnknown*>(0xdeadbeef);
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&unk));
    if (FAILED(hr)) {
        EXPECT_EQ(unk, nullptr) << "a refused interface leaves a null pointer";
        return false;
    }
    // Gives back the reference from QueryInterface, so the probe leaves the counts unchanged.
    unk->Release();
    return true;
}

TEST_F(TransformTest, Interfaces) {
    // The pins are cast through IPin because a pin class has more than one COM base, and the cast
    // says which IUnknown is meant.
    struct Row {
        const char* what;
        IUnknown* object;
        const IID* iid;
        bool expected;
    } rows[] = {
        {"filter IBaseFilter", base, &IID_IBaseFilter, true},
        {"filter IMediaFilter", base, &IID_IMediaFilter, true},
        {"filter IPersist", base, &IID_IPersist, true},
        {"filter IAMovieSetup", base, &IID_IAMovieSetup, true},
        {"filter IPin", base, &IID_IPin, false},
        {"filter IMediaSeeking", base, &IID_IMediaSeeking, false},
        {"input IPin", static_cast<IPin*>(in), &IID_IPin, true},
        {"input IMemInputPin", static_cast<IPin*>(in), &IID_IMemInputPin, true},
        {"input IQualityControl", static_cast<IPin*>(in), &IID_IQualityControl, true},
        {"input IMediaSeeking", static_cast<IPin*>(in), &IID_IMediaSeeking, false},
        {"output IPin", static_cast<IPin*>(out), &IID_IPin, true},
        {"output IQualityControl", static_cast<IPin*>(out), &IID_IQualityControl, true},
        {"output IMediaSeeking", static_cast<IPin*>(out), &IID_IMediaSeeking, true},
        {"output IMediaPosition", static_cast<IPin*>(out), &IID_IMediaPosition, true},
        {"output IMemInputPin", static_cast<IPin*>(out), &IID_IMemInputPin, false},
    };
    for (auto& r : rows) EXPECT_EQ(Has(r.object, *r.iid), r.expected) << r.what;
    EXPECT_EQ(base->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    EXPECT_EQ(static_cast<IPin*>(in)->QueryInterface(IID_IPin, nullptr), E_POINTER);

    // A pin is its own object, but its count is the filter's.
    support::ComPtr<IUnknown> pinIdentity;
    ASSERT_EQ(static_cast<IPin*>(in)->QueryInterface(IID_IUnknown, &pinIdentity), S_OK);
    support::ComPtr<IUnknown> filterIdentity;
    ASSERT_EQ(base->QueryInterface(IID_IUnknown, &filterIdentity), S_OK);
    EXPECT_NE(pinIdentity.Get(), filterIdentity.Get());
    // Our own reference, one through the pin and one through the filter: a pin's references land
    // on the filter's count.
    EXPECT_EQ(RefCount(base), 3u);
    pinIdentity.Reset();
    filterIdentity.Reset();
    EXPECT_EQ(RefCount(base), 1u);

    // The seeking part of the output pin answers for the pin.
    support::ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(static_cast<IPin*>(out)->QueryInterface(IID_IMediaSeeking, &seeking), S_OK);
    support::ComPtr<IPin> back;
    ASSERT_EQ(seeking->QueryInterface(IID_IPin, &back), S_OK);
    // Asking the seeking part for IPin must lead back to the very pin it came from, as COM expects
    // of interfaces on one object.
    EXPECT_EQ(back.Get(), static_cast<IPin*>(out));
    back.Reset();
    // Our own reference and the one held by seeking.
    EXPECT_EQ(RefCount(base), 2u);
    seeking.Reset();
}

// An outer object aggregating the filter.
class Outer : public IUnknown {
public:
    // The filter's own, non-delegating IUnknown. Only through it can the outer object reach the
    // filter itself, because the other interfaces send their calls back out.
    IUnknown* inner = nullptr;
    // The object lives on the stack with a count of 1 from the start, and Release only counts;
    // reaching 0 destroys nothing.
    LONG ref = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // IUnknown is answered here and not passed on, since the whole aggregate must have a
        // single identity. Passing it on would give clients the inner object's.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&ref); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&ref); }
};

TEST_F(TransformTest, Aggregation) {
    Outer outer;
    PassThrough* inner = PassThrough::Create(&outer);
    ASSERT_NE(inner, nullptr);
    // INonDelegatingUnknown has the same three methods in the same order as IUnknown, so the
    // pointer can be used as one.
    outer.inner = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(inner));

    support::ComPtr<IBaseFilter> filterPart;
    ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, &filterPart), S_OK);
    // The interface came from the inner object, yet its reference was counted on the outer one.
    EXPECT_EQ(outer.ref, 2);
    support::ComPtr<IUnknown> identity;
    ASSERT_EQ(filterPart->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity.Get(), &outer);
    identity.Reset();
    IPin* pin = inner->GetPin(0);
    pin->AddRef();
    EXPECT_EQ(outer.ref, 3) << "a pin's count goes through the filter to the outer object";
    pin->Release();
    filterPart.Reset();
    EXPECT_EQ(outer.ref, 1);
    // The non-delegating Release drops the filter's own count, which was 1 from Create, and so
    // destroys it. The outer count plays no part in this.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

// ------------------------------------------------------------- enum pins

TEST_F(TransformTest, EnumPins) {
    support::ComPtr<IEnumPins> pins;
    ASSERT_EQ(base->EnumPins(&pins), S_OK);
    EXPECT_EQ(base->EnumPins(nullptr), E_POINTER);
    EXPECT_EQ(RefCount(base), 2u) << "the enumerator holds the filter";

    IPin* got[3] = {};
    ULONG fetched = 99;
    // The count pointer may be null only when a single pin is asked for. With three, as below, the
    // caller could not learn how many came, and the answer is E_POINTER.
    EXPECT_EQ(pins->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], static_cast<IPin*>(in));
    got[0]->Release();
    EXPECT_EQ(pins->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], static_cast<IPin*>(out));
    got[0]->Release();
    EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(3, got, nullptr), E_POINTER);
    // Asking for three pins where there are two gives both, a count of 2 and S_FALSE. The two that
    // came still have to be released.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    got[0]->Release();
    got[1]->Release();

    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(1), S_OK);
    support::ComPtr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], static_cast<IPin*>(out)) << "the clone keeps the position";
    got[0]->Release();
    clone.Reset();
    // The original stands at position 1, untouched by the clone's Next. One pin is left, so
    // skipping two falls short.
    EXPECT_EQ(pins->Skip(2), S_FALSE);

    // A changed pin version puts a running enumerator out of step, so it refuses to go on with a
    // list that may no longer hold. Reset takes up the new version and starts over.
    filter->IncrementPinVersion();
    EXPECT_EQ(pins->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(1, got, nullptr), S_OK);
    got[0]->Release();
    // The dot releases the enumerator, unlike pins->Reset(), which rewinds it. The enumerator
    // holds the filter, so it must go before TearDown counts.
    pins.Reset();
}

TEST_F(TransformTest, FindPin) {
    // A pin is found by its id and not by its display name: "XForm In" is the name that
    // QueryPinInfo reports, and its id is "In". Case matters too, so "in" finds nothing.
    struct Row {
        LPCWSTR id;
        IPin* expected;
        HRESULT hr;
    } rows[] = {
        {L"In", in, S_OK},
        {L"Out", out, S_OK},
        {L"XForm In", nullptr, VFW_E_NOT_FOUND},
        {L"in", nullptr, VFW_E_NOT_FOUND},
    };
    for (auto& r : rows) {
        // Starts as a non-null mark, so the rows that find nothing also prove that the result is
        // cleared.
        IPin* pin = reinterpret_cast<IPin*>(0xdeadbeef);
        EXPECT_EQ(base->FindPin(r.id, &pin), r.hr);
        EXPECT_EQ(pin, r.expected);
        if (pin) pin->Release();
    }
    EXPECT_EQ(base->FindPin(L"In", nullptr), E_POINTER);
}

TEST_F(TransformTest, PinAndFilterInfo) {
    struct Row {
        IPin* pin;
        LPCWSTR name;
        LPCWSTR id;
        PIN_DIRECTION dir;
    } rows[] = {{in, L"XForm In", L"In", PINDIR_INPUT}, {out, L"XForm Out", L"Out", PINDIR_OUTPUT}};
    for (auto& r : rows) {
        PIN_INFO info;
        // Filled with 0xcc so that a field the call leaves unwritten fails its check instead of
        // passing as zero.
        std::memset(&info, 0xcc, sizeof(info));
        ASSERT_EQ(r.pin->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.pFilter, base);
        EXPECT_STREQ(info.achName, r.name);
        EXPECT_EQ(info.dir, r.dir);
        // The structure carries a reference to the filter that the caller has to release.
        info.pFilter->Release();
        PIN_DIRECTION dir = static_cast<PIN_DIRECTION>(0xcc);
        EXPECT_EQ(r.pin->QueryDirection(&dir), S_OK);
        EXPECT_EQ(dir, r.dir);
        LPWSTR id = nullptr;
        ASSERT_EQ(r.pin->QueryId(&id), S_OK);
        EXPECT_STREQ(id, r.id);
        // The id is allocated for the caller, who frees it with CoTaskMemFree.
        CoTaskMemFree(id);
        EXPECT_EQ(r.pin->QueryPinInfo(nullptr), E_POINTER);
        EXPECT_EQ(r.pin->QueryId(nullptr), E_POINTER);
    }

    // Each pin's internal connection is the other pin.
    IPin* other[2] = {};
    ULONG count = 0;
    // With a count of 0 the call has no room to store anything; it returns S_FALSE and the number
    // of pins there are.
    EXPECT_EQ(in->QueryInternalConnections(nullptr, &count), S_FALSE);
    EXPECT_EQ(count, 1u);
    // On input the count is the room in the array, on output the number stored. Two slots for one
    // pin show that the value is written back.
    count = 2;
    ASSERT_EQ(in->QueryInternalConnections(other, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(other[0], static_cast<IPin*>(out));
    other[0]->Release();

    FILTER_INFO info;
    std::memset(&info, 0xcc, sizeof(info));
    ASSERT_EQ(base->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    // With no graph there is no reference to release from this structure.
    EXPECT_EQ(info.pGraph, nullptr);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(base->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestPassThrough));
    LPWSTR vendor = reinterpret_cast<LPWSTR>(0xdeadbeef);
    EXPECT_EQ(base->QueryVendorInfo(&vendor), E_NOTIMPL);
    EXPECT_EQ(vendor, nullptr);
    EXPECT_EQ(filter->GetPinCount(), 2);
    // Indexes outside 0 and 1 give null on both sides, so code that walks the pins gets no stray
    // pointer.
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
}

bool LegacyEntryExists(const CLSID& clsid) {
    wchar_t id[64];
    // The text comes with its braces, 38 characters and a terminating null, so 64 is enough, and
    // it serves unchanged as the last part of the key.
    StringFromGUID2(clsid, id, 64);
    std::wstring key = L"CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";
    key += id;
    HKEY handle = nullptr;
    // A key that cannot be opened for whatever reason counts as absent.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

TEST_F(TransformTest, SetupRegistersInTheFilterMapper) {
    support::ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(base->QueryInterface(IID_IAMovieSetup, &setup), S_OK);
    // Without setup data both calls do nothing and return S_FALSE, which is a success code.
    EXPECT_EQ(setup->Register(), S_FALSE) << "nothing to register";
    EXPECT_EQ(setup->Unregister(), S_FALSE);

    // The filter keeps only a pointer to this data and lives on until TearDown, after this
    // function has returned. Being static, the tables are still there then.
    static const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
    static const REGFILTERPINS pins[] = {
        {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, types},
        {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, types}};
    static const AMOVIESETUP_FILTER data = {&CLSID_TestPassThrough, L"Pass-through test", MERIT_DO_NOT_USE, 2, pins};
    filter->setup = &data;
    ASSERT_EQ(setup->Register(), S_OK);
    EXPECT_TRUE(LegacyEntryExists(CLSID_TestPassThrough));
    EXPECT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(LegacyEntryExists(CLSID_TestPassThrough));
    // The second removal finds no entry and must still succeed, so cleaning up twice does no harm.
    EXPECT_EQ(setup->Unregister(), S_OK) << "a filter no longer registered counts as removed";
    setup.Reset();
}

// ----------------------------------------------------------- media types

TEST_F(TransformTest, QueryAccept) {
    Type video = stereo;
    // Only the major type changes and the audio format block stays, so the refusal can come from
    // the major type alone.
    video.mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ(in->QueryAccept(stereo.Get()), S_OK);
    EXPECT_EQ(in->QueryAccept(video.Get()), S_FALSE);
    EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
    EXPECT_EQ(out->QueryAccept(stereo.Get()), S_FALSE) << "no output type without an input";
    ConnectInput(stereo);
    EXPECT_EQ(out->QueryAccept(stereo.Get()), S_OK);
    Type mono = Type::Audio(1, 44100, 16);
    // Mono differs from the connected stereo input, and the pass-through cannot turn one into the
    // other.
    EXPECT_EQ(out->QueryAccept(mono.Get()), S_FALSE);
}

// Counts the types by fetching them one at a time. If first is given, it receives the first type
// and the caller must free it with peers::FreeType; the rest are freed here. With no types *first
// stays as it was.
int CountTypes(IPin* pin, AM_MEDIA_TYPE** first) {
    support::ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(pin->EnumMediaTypes(&types), S_OK);
    int n = 0;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == S_OK) {
        if (n++ == 0 && first) *first = mt;
        else peers::FreeType(mt);
    }
    types.Reset();
    return n;
}

TEST_F(TransformTest, EnumMediaTypesFollowsTheInput) {
    EXPECT_EQ(CountTypes(in, nullptr), 0) << "the input pin has no preferences";
    EXPECT_EQ(CountTypes(out, nullptr), 0) << "nothing to offer without an input";
    EXPECT_EQ(out->EnumMediaTypes(nullptr), E_POINTER);
    ConnectInput(stereo);
    AM_MEDIA_TYPE* first = nullptr;
    EXPECT_EQ(CountTypes(out, &first), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(stereo.SameAs(*first));
    peers::FreeType(first);

    support::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 9;
    // Two are asked for and one exists, so the call returns S_FALSE with a count of 1, and only
    // that one needs freeing.
    EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    peers::FreeType(got[0]);
    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(1), S_OK);
    EXPECT_EQ(types->Skip(1), S_FALSE);
    // Works like the pin version in EnumPins: the enumerator refuses to go on until Reset takes up
    // the new version.
    out->IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Next(1, got, nullptr), S_OK);
    peers::FreeType(got[0]);
    types.Reset();
}

TEST_F(TransformTest, UnconnectedState) {
    for (CBasePin* pin : {in, out}) {
        IPin* peer = reinterpret_cast<IPin*>(0xdeadbeef);
        EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        AM_MEDIA_TYPE mt;
        // Garbage on entry shows that a failed ConnectionMediaType still clears the structure.
        // Otherwise a caller who frees the format afterwards would pass a wild pointer.
        std::memset(&mt, 0xcc, sizeof(mt));
        EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(mt.pbFormat, nullptr);
        EXPECT_EQ(mt.cbFormat, 0u);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
        // Disconnecting an unconnected pin is no error, only nothing done.
        EXPECT_EQ(pin->Disconnect(), S_FALSE);
        EXPECT_EQ(pin->ConnectedTo(nullptr), E_POINTER);
    }
}

// -------------------------------------------------------------- connect

TEST_F(TransformTest, InputConnectionRefusals) {
    Type video = stereo;
    video.mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ(in->ReceiveConnection(nullptr, stereo.Get()), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(source, nullptr), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(source, video.Get()), VFW_E_TYPE_NOT_ACCEPTED);
    // The sink's pin is an input like ours, so the two cannot be joined.
    EXPECT_EQ(in->ReceiveConnection(sink->Pin(), stereo.Get()), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(in->IsConnected());

    // Even a type that fits is turned down while the filter is active, so connections change only
    // in the stopped state.
    ASSERT_EQ(base->Pause(), S_OK);
    EXPECT_EQ(in->ReceiveConnection(source, stereo.Get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(base->Stop(), S_OK);

    ASSERT_EQ(source->Connect(in, stereo.Get()), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(source));
    peer->Release();
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0xcc, sizeof(mt));
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(stereo.SameAs(mt));
    // ConnectionMediaType copies the format block for the caller, who has to free it.
    CoTaskMemFree(mt.pbFormat);
    EXPECT_EQ(in->ReceiveConnection(source, stereo.Get()), VFW_E_ALREADY_CONNECTED);

    ASSERT_EQ(base->Pause(), S_OK);
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    // The refused Disconnect must leave the connection whole, not half undone.
    EXPECT_TRUE(in->IsConnected());
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_FALSE(in->IsConnected());
    // The source still holds its own end after our pin has let go.
    source->Disconnect();
}

TEST_F(TransformTest, ReconnectWhileActiveWhenPermitted) {
    // The switch lifts only the ban on connecting while active. Disconnect still needs a stopped
    // filter, as the rest of the test shows.
    in->SetReconnectWhenActive(true);
    EXPECT_TRUE(in->CanReconnectWhenActive());
    ASSERT_EQ(base->Pause(), S_OK);
    ASSERT_EQ(source->Connect(in, stereo.Get()), S_OK);
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED) << "an active pin keeps its connection";
    EXPECT_TRUE(in->IsConnected());
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    source->Disconnect();
}

// The sink refuses the sample size 4 of our offer and takes its own type.
bool RefuseOurSampleSize(const AM_MEDIA_TYPE& mt) { return mt.lSampleSize != 4; }

TEST_F(TransformTest, OutputTriesItsOwnTypesThenThePeers) {
    ConnectInput(stereo);
    Type theirs = stereo;
    // The offer differs from ours only in this number. Ours is 4, two channels of two bytes, so
    // the recorded attempts can be told apart.
    theirs.mt.lSampleSize = 0x1234;
    sink->offered = {theirs};
    sink->accept = RefuseOurSampleSize;
    ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    // Had the peer's types been tried first, the first attempt would have been accepted and only
    // one recorded.
    ASSERT_EQ(sink->attempts.size(), 2u);
    EXPECT_EQ(sink->attempts[0].mt.lSampleSize, 4u) << "our own type first";
    EXPECT_EQ(sink->attempts[1].mt.lSampleSize, 0x1234u) << "then the peer's";
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.lSampleSize, 0x1234u);
    CoTaskMemFree(mt.pbFormat);
    EXPECT_EQ(out->Connect(sink->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
}

// Makes the sink turn down whatever it is offered, so the whole list of candidates is worked
// through.
bool RefuseAll(const AM_MEDIA_TYPE&) { return false; }

TEST_F(TransformTest, OutputConnectionRefusals) {
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
    sink->offered = {stereo};
    EXPECT_EQ(out->Connect(sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES) << "no input: nothing fits";
    // The pin checks a type with its own filter before it offers it, so the sink is not even
    // asked.
    EXPECT_TRUE(sink->attempts.empty());

    ConnectInput(stereo);
    EXPECT_EQ(out->Connect(source, nullptr), VFW_E_INVALID_DIRECTION);
    Type mono = Type::Audio(1, 44100, 16);
    // A complete type is the only candidate and gets its own error. A partial type, as below,
    // serves as a pattern for the lists of both pins, and when nothing matches the error is
    // VFW_E_NO_ACCEPTABLE_TYPES.
    EXPECT_EQ(out->Connect(sink->Pin(), mono.Get()), VFW_E_TYPE_NOT_ACCEPTED) << "a complete type we refuse";
    Type partialVideo;
    partialVideo.mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ(out->Connect(sink->Pin(), partialVideo.Get()), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_TRUE(sink->attempts.empty()) << "nothing matched the partial type";

    sink->accept = RefuseAll;
    EXPECT_EQ(out->Connect(sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(sink->attempts.size(), 2u) << "ours and the sink's, both refused";
    sink->accept = nullptr;

    sink->offerMemInput = false;
    // The types would agree here, but without IMemInputPin on the peer there is no way to hand
    // samples over.
    EXPECT_EQ(out->Connect(sink->Pin(), nullptr), VFW_E_NO_TRANSPORT);
    sink->offerMemInput = true;

    ASSERT_EQ(base->Pause(), S_OK);
    EXPECT_EQ(out->Connect(sink->Pin(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(base->Stop(), S_OK);
    // Only the major type is given. It matches the stereo type our pin offers, and the connection
    // ends up with that complete type.
    Type partialAudio;
    partialAudio.mt.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(out->Connect(sink->Pin(), partialAudio.Get()), S_OK);
    EXPECT_TRUE(sink->connectedType.SameAs(*stereo.Get()));
    EXPECT_FALSE(out->IsConnected() && !sink->peer);
}

// ------------------------------------------------------------ allocator

TEST_F(TransformTest, InputPinAllocator) {
    IMemInputPin* mem = InputMem();
    IMemAllocator* first = nullptr;
    IMemAllocator* second = nullptr;
    ASSERT_EQ(mem->GetAllocator(&first), S_OK);
    ASSERT_EQ(mem->GetAllocator(&second), S_OK);
    // The pin creates its allocator once and hands out the same one, with a new reference each
    // time.
    EXPECT_EQ(first, second) << "one allocator of its own until told otherwise";
    second->Release();
    EXPECT_EQ(mem->GetAllocator(nullptr), E_POINTER);
    EXPECT_EQ(mem->NotifyAllocator(nullptr, FALSE), E_POINTER);

    support::ComPtr<IMemAllocator> other;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               &other),
              S_OK);
    // The upstream side has decided on another allocator, read-only this time. The pin must drop
    // its own, take this one and remember the flag.
    ASSERT_EQ(mem->NotifyAllocator(other.Get(), TRUE), S_OK);
    EXPECT_TRUE(filter->InputPin()->IsReadOnly());
    ASSERT_EQ(mem->GetAllocator(&second), S_OK);
    EXPECT_EQ(second, other.Get());
    second->Release();
    // The test held the only other reference, so 0 proves that the pin no longer keeps its first
    // allocator.
    EXPECT_EQ(first->Release(), 0u) << "the pin let go of its own allocator";
    ALLOCATOR_PROPERTIES props;
    std::memset(&props, 0xcc, sizeof(props));
    EXPECT_EQ(mem->GetAllocatorRequirements(&props), E_NOTIMPL);
    EXPECT_EQ(mem->ReceiveCanBlock(), S_OK) << "an unconnected output may block";
    // first is set to null as well, as the allocator it pointed to is gone.
    ASSERT_EQ(mem->NotifyAllocator(first = nullptr, FALSE), E_POINTER);
    other.Reset();
}

TEST_F(TransformTest, OutputUsesTheSinksAllocatorWithItsRequirements) {
    ConnectInput(stereo);
    sink->giveRequirements = true;
    // Three buffers, no minimum size, alignment 4 and a prefix of 8. The filter has to raise the
    // size to hold a full input buffer, while the count and the prefix stay as asked.
    sink->requirements = {3, 0, 4, 8};
    ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    IMemAllocator* theirs = nullptr;
    ASSERT_EQ(sink->MemInput()->GetAllocator(&theirs), S_OK);
    // The pin must tell the sink which allocator was settled on, even though it is the sink's own.
    EXPECT_EQ(sink->notified, theirs);
    EXPECT_FALSE(sink->notifiedReadOnly);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(theirs->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 3);
    EXPECT_GE(props.cbBuffer, kInputBuffer);
    EXPECT_EQ(props.cbPrefix, 8);
    theirs->Release();
}

TEST_F(TransformTest, OutputFallsBackToItsOwnAllocator) {
    ConnectInput(stereo);
    sink->ownAllocator = false;
    ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    ASSERT_NE(sink->notified, nullptr);
    // The sink offers no allocator, so the output pin makes one itself. Nothing else is asked for,
    // which leaves one buffer of the input's size.
    EXPECT_EQ(sink->notified, static_cast<CBaseOutputPin*>(out)->m_pAllocator);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(sink->notified->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, kInputBuffer);
}

TEST_F(TransformTest, ActiveCommitsAndInactiveDecommits) {
    ConnectBoth();
    IMemAllocator* output = sink->notified;
    // The flag AM_GBF_NOWAIT below keeps these probes from hanging: if a buffer is not available
    // the call returns an error at once.
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(0xdeadbeef);
    EXPECT_EQ(output->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(base->Pause(), S_OK);
    ASSERT_EQ(output->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // Returned before Stop, so that the allocator has all its buffers back when it is decommitted.
    sample->Release();
    ASSERT_EQ(inputAllocator->Commit(), S_OK);
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(output->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    // The raw source does nothing on stop, so only our input pin can have decommitted this
    // allocator.
    EXPECT_EQ(inputAllocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED)
        << "the input pin decommits the upstream allocator on stop";
}

// ------------------------------------------------------ sample processing

TEST_F(TransformTest, SamplesPassWithTheirPropertiesIntact) {
    ConnectBoth();
    Start();
    REFERENCE_TIME start = 1000, stop = 2000;
    support::ComPtr<IMediaSample> sample = MakeSample(400, &start, &stop);
    LONGLONG m1 = 17, m2 = 117;
    sample->SetMediaTime(&m1, &m2);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(TRUE);
    std::vector<BYTE> sent(400);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Copied before Send, which gives the sample up and lets its buffer be used again.
    std::memcpy(sent.data(), p, 400);
    ASSERT_EQ(Send(sample), S_OK);

    sample = MakeSample(10);  // no times at all
    // Preroll is set only on the second sample and the sync point only on the first, so a property
    // that stuck from one to the next would show.
    sample->SetPreroll(TRUE);
    ASSERT_EQ(Send(sample), S_OK);

    ASSERT_EQ(sink->samples.size(), 2u);
    const auto& a = sink->samples[0];
    EXPECT_EQ(a.bytes, sent);
    EXPECT_EQ(a.timeResult, S_OK);
    EXPECT_EQ(a.start, 1000);
    EXPECT_EQ(a.stop, 2000);
    EXPECT_EQ(a.mediaTimeResult, S_OK);
    EXPECT_EQ(a.mediaStart, 17);
    EXPECT_EQ(a.mediaStop, 117);
    EXPECT_TRUE(a.syncPoint);
    EXPECT_TRUE(a.discontinuity);
    EXPECT_FALSE(a.preroll);
    EXPECT_FALSE(a.hasType);
    const auto& b = sink->samples[1];
    EXPECT_EQ(b.bytes.size(), 10u);
    EXPECT_EQ(b.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(b.mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_TRUE(b.preroll);
    EXPECT_FALSE(b.syncPoint);
    EXPECT_EQ(filter->transformed, 2);
    EXPECT_EQ(filter->InputPin()->SampleProps()->dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
}

TEST_F(TransformTest, ReceiveRefusals) {
    ConnectBoth();
    // The pointer is checked before the state: the filter is still stopped here.
    EXPECT_EQ(InputMem()->Receive(nullptr), E_POINTER);
    Start();
    // Fetched while the allocator is committed; after Stop there would be no buffer to be had.
    support::ComPtr<IMediaSample> sample = MakeSample(8);
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(InputMem()->Receive(sample.Get()), VFW_E_WRONG_STATE) << "after Stop";
    // Given back before the restart, so both buffers are free again.
    sample.Reset();

    Start();
    ASSERT_EQ(in->BeginFlush(), S_OK);
    // The flush refuses data at the pin, but the test committed the allocator itself and it still
    // hands out buffers.
    sample = MakeSample(8);
    EXPECT_EQ(InputMem()->Receive(sample.Get()), S_FALSE) << "during a flush";
    EXPECT_EQ(in->EndOfStream(), S_FALSE) << "end of stream during a flush is dropped";
    ASSERT_EQ(in->EndFlush(), S_OK);
    // The same sample is accepted now, so the refusal came from the flush and not from the sample.
    EXPECT_EQ(InputMem()->Receive(sample.Get()), S_OK) << "after the flush";
    sample.Reset();
    EXPECT_EQ(sink->samples.size(), 1u);
    EXPECT_EQ(sink->eos, 0);
    EXPECT_EQ(sink->beginFlush, 1);
    EXPECT_EQ(sink->endFlush, 1);

    ASSERT_EQ(base->Stop(), S_OK);
    // Only our side and the sink's are taken apart. The input stays connected, so Start works as
    // before and Receive gets as far as the missing output.
    ASSERT_EQ(out->Disconnect(), S_OK);
    sink->Pin()->Disconnect();
    Start();
    sample = MakeSample(8);
    ASSERT_NE(sample.Get(), nullptr);
    EXPECT_EQ(InputMem()->Receive(sample.Get()), VFW_E_NOT_CONNECTED) << "no output connection";
    sample.Reset();
}

TEST_F(TransformTest, ReceiveMultipleAndCanBlock) {
    ConnectBoth();
    Start();
    // Takes both input buffers at once; both must be given back before more samples can be made.
    support::ComPtr<IMediaSample> first = MakeSample(4), second = MakeSample(6);
    IMediaSample* samples[2] = {first.Get(), second.Get()};
    LONG done = -1;
    EXPECT_EQ(InputMem()->ReceiveMultiple(samples, 2, &done), S_OK);
    EXPECT_EQ(done, 2);
    first.Reset();
    second.Reset();
    ASSERT_EQ(sink->samples.size(), 2u);
    EXPECT_EQ(sink->samples[1].bytes.size(), 6u);
    EXPECT_EQ(InputMem()->ReceiveCanBlock(), S_OK) << "the sink says it may block";
}

TEST_F(TransformTest, SampleCarryingANewTypeIsCheckedThenAdopted) {
    filter->anyOutputFormat = true;
    ConnectBoth();
    Start();
    Type mono = Type::Audio(1, 22050, 16);
    support::ComPtr<IMediaSample> sample = MakeSample(8);
    // SetMediaType takes a pointer that is not const, hence the cast.
    sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.Get()));
    ASSERT_EQ(Send(sample), S_OK);
    // The type is adopted for the connection, so later samples that carry none are read in the new
    // format.
    EXPECT_TRUE(mono.SameAs(in->CurrentMediaType())) << "the input connection took the new type";
    ASSERT_EQ(sink->samples.size(), 1u);
    ASSERT_TRUE(sink->samples[0].hasType);
    EXPECT_TRUE(mono.SameAs(*sink->samples[0].type.Get())) << "the output sample carries it on";
}

TEST_F(TransformTest, PlainMediaSampleFromAnotherAllocator) {
    // A sample without IMediaSample2: its properties are read one by one.
    filter->anyOutputFormat = true;
    ConnectBoth();
    Start();
    // This sample does not come from inputAllocator, so it takes up none of the two buffers and is
    // released by hand.
    auto* sample = peers::Sample::Plain({1, 2, 3, 4, 5, 6, 7, 8});
    REFERENCE_TIME start = 500, stop = 600;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    Type mono = Type::Audio(1, 8000, 16);
    sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.Get()));
    ASSERT_EQ(InputMem()->Receive(sample), S_OK);
    // Back to the test's own reference once Receive has returned.
    EXPECT_EQ(sample->RefCount(), 1) << "the sample is not held";
    sample->Release();
    EXPECT_TRUE(mono.SameAs(in->CurrentMediaType()));
    ASSERT_EQ(sink->samples.size(), 1u);
    const auto& got = sink->samples[0];
    EXPECT_EQ(got.bytes, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(got.start, 500);
    EXPECT_EQ(got.stop, 600);
    EXPECT_TRUE(got.syncPoint);
    EXPECT_TRUE(got.hasType);
    EXPECT_EQ(filter->InputPin()->SampleProps()->dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
}

TEST_F(TransformTest, SampleCarryingARefusedTypeEndsTheStream) {
    // The graph lives on the stack and the filter keeps only a plain pointer to it. The test must
    // therefore leave the graph before it ends, as TearDown still uses the filter.
    peers::FakeGraph graph;
    ASSERT_EQ(base->JoinFilterGraph(&graph, L"t"), S_OK);
    ConnectBoth();
    Start();
    Type video = stereo;
    video.mt.majortype = MEDIATYPE_Video;
    support::ComPtr<IMediaSample> sample = MakeSample(8);
    sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(video.Get()));
    // One bad type has three effects: the call fails, the sink gets an end of stream so that it
    // does not wait for more, and the graph gets EC_ERRORABORT. The event's code differs from the
    // one returned.
    EXPECT_EQ(InputMem()->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(stereo.SameAs(in->CurrentMediaType())) << "the refused type is not adopted";
    EXPECT_TRUE(sink->samples.empty());
    EXPECT_EQ(sink->eos, 1);
    ASSERT_EQ(graph.events.size(), 1u);
    EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(graph.events[0].p1, VFW_E_TYPE_NOT_ACCEPTED);
    // With the type taken off the sample would be fine, so the next refusal comes from the state
    // of the stream alone.
    sample->SetMediaType(nullptr);
    EXPECT_EQ(InputMem()->Receive(sample.Get()), VFW_E_RUNTIME_ERROR) << "the stream stays ended";
    ASSERT_EQ(in->BeginFlush(), S_OK);
    ASSERT_EQ(in->EndFlush(), S_OK);
    EXPECT_EQ(InputMem()->Receive(sample.Get()), S_OK) << "a flush starts it again";
    sample.Reset();
    base->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(TransformTest, SampleOfAnotherStreamGoesDownstreamAsItIs) {
    ConnectBoth();
    Start();
    support::ComPtr<IMediaSample> sample = MakeSample(12);
    support::ComPtr<IMediaSample2> two;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, &two), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    // The whole block is read first and written back with one field changed, so the other
    // properties keep their values.
    ASSERT_EQ(two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_EQ(two->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    two.Reset();
    ASSERT_EQ(InputMem()->Receive(sample.Get()), S_OK);
    EXPECT_EQ(filter->InputPin()->SampleProps()->dwStreamId, static_cast<DWORD>(AM_STREAM_CONTROL));
    ASSERT_EQ(sink->samples.size(), 1u);
    // The pointer is compared, not the content: the sample itself goes on, without a copy and
    // without a call to Transform.
    EXPECT_EQ(sink->samples[0].object, sample.Get());
    EXPECT_EQ(filter->transformed, 0);
    sample.Reset();
}

TEST_F(TransformTest, SkippedSamplesReportQualityOnceAndMarkTheNext) {
    peers::FakeGraph graph;
    ASSERT_EQ(base->JoinFilterGraph(&graph, L"t"), S_OK);
    ConnectBoth();
    Start();
    // Each sample is now dropped by the filter, yet Receive still returns S_OK, so the upstream
    // side goes on sending.
    filter->skipAll = true;
    EXPECT_EQ(Send(MakeSample(4)), S_OK);
    EXPECT_EQ(Send(MakeSample(4)), S_OK);
    EXPECT_TRUE(sink->samples.empty());
    filter->skipAll = false;
    EXPECT_EQ(Send(MakeSample(4)), S_OK);
    ASSERT_EQ(sink->samples.size(), 1u);
    EXPECT_TRUE(sink->samples[0].discontinuity) << "the sample after a skip is a discontinuity";
    // Two samples were skipped, but the graph is told only once.
    ASSERT_EQ(graph.events.size(), 1u);
    EXPECT_EQ(graph.events[0].code, EC_QUALITY_CHANGE);
    // The graph object goes out of scope before TearDown, so the filter has to forget it here.
    base->JoinFilterGraph(nullptr, nullptr);
}

// After an end of stream, samples are refused until a flush or a stop; a
// type on a refused sample is not taken.
TEST_F(TransformTest, SamplesAfterEndOfStreamAreRefusedUntilAFlushOrAStop) {
    struct Restart {
        const char* what;
        std::function<void()> apply;
    } restarts[] = {
        {"BeginFlush/EndFlush",
         [this] {
             ASSERT_EQ(in->BeginFlush(), S_OK);
             ASSERT_EQ(in->EndFlush(), S_OK);
         }},
        {"Stop/Pause",
         [this] {
             ASSERT_EQ(base->Stop(), S_OK);
             // Stop decommitted the input allocator, so Pause alone would not do; Start commits it
             // again.
             Start();
         }},
    };
    ConnectBoth();
    Start();
    // Differs from the connected type in channels, rate and bits, so a wrongly adopted type would
    // be noticed below.
    Type mono = Type::Audio(1, 8000, 8);
    // Runs on over both rounds, as the counters of the filter and the sink do. Each round adds
    // two, one before the end of stream and one after the restart.
    int delivered = 0;
    for (auto& r : restarts) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(Send(MakeSample(16)), S_OK);
        ++delivered;
        ASSERT_EQ(in->EndOfStream(), S_OK);
        EXPECT_TRUE(filter->InputPin()->IsAtEndOfStream());
        EXPECT_EQ(Send(MakeSample(16)), VFW_E_SAMPLE_REJECTED_EOS);
        support::ComPtr<IMediaSample> typed = MakeSample(16);
        ASSERT_NE(typed.Get(), nullptr);
        ASSERT_EQ(typed->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.Get())), S_OK);
        // The end of stream is checked before the type, so neither a type error nor an adoption
        // can come out of this sample.
        EXPECT_EQ(Send(typed), VFW_E_SAMPLE_REJECTED_EOS);
        EXPECT_EQ(in->CurrentMediaType().FormatLength(), stereo.Get()->cbFormat);
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(in->CurrentMediaType().Format())->nChannels, 2);
        // Possible only because the samples before have been given up; these two take both input
        // buffers.
        support::ComPtr<IMediaSample> first = MakeSample(16), second = MakeSample(16);
        IMediaSample* batch[2] = {first.Get(), second.Get()};
        LONG processed = -1;
        EXPECT_EQ(InputMem()->ReceiveMultiple(batch, 2, &processed), VFW_E_SAMPLE_REJECTED_EOS);
        // None of the batch was accepted, so a caller knows that it may not count even the first
        // as delivered.
        EXPECT_EQ(processed, 0);
        first.Reset();
        second.Reset();
        EXPECT_EQ(filter->transformed, delivered) << "nothing after the end reached Transform";
        EXPECT_EQ(sink->samples.size(), static_cast<size_t>(delivered));

        r.apply();
        EXPECT_FALSE(filter->InputPin()->IsAtEndOfStream());
        EXPECT_EQ(Send(MakeSample(16)), S_OK) << "a new stream starts";
        ++delivered;
        EXPECT_EQ(sink->samples.size(), static_cast<size_t>(delivered));
    }
    // One for each EndOfStream above; neither the flush nor the stop adds another.
    EXPECT_EQ(sink->eos, 2);
}

// An end of stream the pin drops (flushing, stopped) does not end anything.
TEST_F(TransformTest, ADroppedEndOfStreamRefusesNothing) {
    ConnectBoth();
    // The connection is there, but the filter is stopped, so the call fails and must leave no mark
    // that would refuse samples after the start.
    EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE);
    EXPECT_FALSE(filter->InputPin()->IsAtEndOfStream());
    Start();
    ASSERT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_FALSE(filter->InputPin()->IsAtEndOfStream());
    ASSERT_EQ(in->EndFlush(), S_OK);
    EXPECT_EQ(Send(MakeSample(16)), S_OK);
    EXPECT_EQ(sink->eos, 0);
}

// ------------------------------------------------------ streaming events

TEST_F(TransformTest, EndOfStreamFlushAndNewSegmentPassDownstream) {
    ConnectBoth();
    EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE) << "stopped";
    Start();
    // Three different values, so each can be followed to the sink and into the fields of the input
    // pin without being mistaken for another.
    ASSERT_EQ(in->NewSegment(100, 900, 1.5), S_OK);
    EXPECT_EQ(sink->newSegment, 1);
    EXPECT_EQ(sink->segStart, 100);
    EXPECT_EQ(sink->segStop, 900);
    EXPECT_EQ(sink->segRate, 1.5);
    EXPECT_EQ(in->m_tStart, 100);
    EXPECT_EQ(in->m_tStop, 900);
    EXPECT_EQ(in->m_dRate, 1.5);
    ASSERT_EQ(in->BeginFlush(), S_OK);
    // The flag rises with BeginFlush and falls with EndFlush, and in between Receive turns samples
    // away. Both calls also go on to the sink.
    EXPECT_TRUE(filter->InputPin()->IsFlushing());
    ASSERT_EQ(in->EndFlush(), S_OK);
    EXPECT_FALSE(filter->InputPin()->IsFlushing());
    EXPECT_EQ(sink->beginFlush, 1);
    EXPECT_EQ(sink->endFlush, 1);
    ASSERT_EQ(in->EndOfStream(), S_OK);
    EXPECT_EQ(sink->eos, 1);
    EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED) << "streaming calls come into input pins";
    EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);
}

// With no input nothing would reach the sink, and a renderer would wait for data without end.
// Pause therefore sends the end of stream itself.
TEST_F(TransformTest, PauseWithoutInputEndsTheStreamDownstreamOnce) {
    ConnectInput(stereo);
    ASSERT_EQ(out->Connect(sink->Pin(), nullptr), S_OK);
    // The input had to be connected first to give the output a type. Only then can it be taken
    // away to leave the output connected alone.
    ASSERT_EQ(in->Disconnect(), S_OK);
    source->Disconnect();
    ASSERT_EQ(base->Pause(), S_OK);
    ASSERT_EQ(base->Run(0), S_OK);
    ASSERT_EQ(base->Pause(), S_OK);
    // Run and the second Pause must not send it again.
    EXPECT_EQ(sink->eos, 1);
    EXPECT_EQ(filter->started, 0);
}

// --------------------------------------------------------------- states

TEST_F(TransformTest, StateChangesCallTheStreamingHooksUnderBothLocks) {
    // Not a valid state, so the check below shows that GetState wrote one.
    FILTER_STATE state = static_cast<FILTER_STATE>(0xcc);
    ASSERT_EQ(base->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(base->GetState(0, nullptr), E_POINTER);

    ASSERT_EQ(base->Pause(), S_OK);
    EXPECT_EQ(filter->started, 0) << "not without connections";
    ASSERT_EQ(base->Stop(), S_OK);
    // Streaming had not been started, so there is nothing for Stop to end.
    EXPECT_EQ(filter->stopped, 0);

    ConnectBoth();
    // From Stopped, Run has to pass through Paused, which is where streaming starts; the count
    // shows that this step was taken.
    ASSERT_EQ(base->Run(0), S_OK);
    ASSERT_EQ(base->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(filter->started, 1) << "Run from Stopped pauses first";
    EXPECT_TRUE(filter->startLocksHeld);
    EXPECT_TRUE(filter->IsActive());
    ASSERT_EQ(base->Pause(), S_OK);
    ASSERT_EQ(base->Run(0), S_OK);
    EXPECT_EQ(filter->started, 1) << "only leaving Stopped starts streaming";
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(filter->stopped, 1);
    EXPECT_TRUE(filter->stopLocksHeld);
    // A second Stop succeeds but must not call the hook again.
    ASSERT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(filter->stopped, 1);
    ASSERT_EQ(base->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(filter->IsActive());
}

TEST_F(TransformTest, ClockAndStreamTime) {
    support::ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               &clock),
              S_OK);
    CRefTime t;
    // Stream time is the clock's time less the start time given to Run, so without a clock there
    // is no answer.
    EXPECT_EQ(filter->StreamTime(t), VFW_E_NO_CLOCK);
    ULONG before = RefCount(clock.Get());
    ASSERT_EQ(base->SetSyncSource(clock.Get()), S_OK);
    // Unlike the graph, the clock is held with a reference, which SetSyncSource(nullptr) gives
    // back below.
    EXPECT_EQ(RefCount(clock.Get()), before + 1);
    IReferenceClock* got = reinterpret_cast<IReferenceClock*>(0xdeadbeef);
    ASSERT_EQ(base->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, clock.Get());
    got->Release();
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // The start lies one second ahead, 10,000,000 units, so stream time begins near -10,000,000
    // and is still negative when it is read.
    ASSERT_EQ(base->Run(now + 10000000), S_OK);
    ASSERT_EQ(filter->StreamTime(t), S_OK);
    EXPECT_LT(static_cast<REFERENCE_TIME>(t), 0) << "stream time counts from the start given to Run";
    ASSERT_EQ(base->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), before);
    ASSERT_EQ(base->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
    clock.Reset();
}

// ------------------------------------------------------ graph and events

TEST_F(TransformTest, JoinFilterGraphKeepsNoReferenceAndNotifiesThroughIt) {
    peers::FakeGraph graph;
    EXPECT_EQ(filter->NotifyEvent(EC_USERABORT, 0, 0), E_NOTIMPL) << "no graph yet";
    ASSERT_EQ(base->JoinFilterGraph(&graph, L"Our name"), S_OK);
    // The graph holds its filters, so a reference the other way would form a ring that neither
    // side could free.
    EXPECT_EQ(graph.RefCount(), 1) << "no reference to the graph is kept";
    FILTER_INFO info;
    std::memset(&info, 0xcc, sizeof(info));
    ASSERT_EQ(base->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Our name");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo adds a reference for the caller, released just below.
    EXPECT_EQ(graph.RefCount(), 2);
    info.pGraph->Release();

    EXPECT_EQ(filter->NotifyEvent(EC_USERABORT, 3, 4), S_OK);
    // Sent with 0 as its second value; the filter puts its own pointer there, and the check below
    // finds it.
    EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    ASSERT_EQ(graph.events.size(), 2u);
    EXPECT_EQ(graph.events[0].code, EC_USERABORT);
    EXPECT_EQ(graph.events[0].p1, 3);
    EXPECT_EQ(graph.events[0].p2, 4);
    EXPECT_EQ(graph.events[1].code, EC_COMPLETE);
    EXPECT_EQ(graph.events[1].p2, reinterpret_cast<LONG_PTR>(base)) << "EC_COMPLETE names the filter";
    // Whatever NotifyEvent took to reach the graph's event interface has been given back.
    EXPECT_EQ(graph.RefCount(), 1);

    ASSERT_EQ(base->JoinFilterGraph(nullptr, nullptr), S_OK);
    std::memset(&info, 0xcc, sizeof(info));
    ASSERT_EQ(base->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(filter->NotifyEvent(EC_USERABORT, 0, 0), E_NOTIMPL);
}

TEST_F(TransformTest, QualityMessagesGoUpstream) {
    ConnectBoth();
    support::ComPtr<IQualityControl> control;
    ASSERT_EQ(static_cast<IPin*>(out)->QueryInterface(IID_IQualityControl, &control),
              S_OK);
    // The fields are type, proportion, lateness and time stamp. The message enters at the output
    // pin, crosses to the input pin and goes on to the source connected there.
    Quality q{Famine, 800, -5000, 1234};
    EXPECT_EQ(control->Notify(sink, q), S_OK);
    control.Reset();
    EXPECT_EQ(source->qualityNotes, 1);
    EXPECT_EQ(source->lastQuality.Proportion, 800);
    EXPECT_EQ(source->lastQuality.TimeStamp, 1234);
}

// -------------------------------------------------------- deadlock probes

// A streaming thread that sends one sample into the input pin.
struct Streamer {
    IMemInputPin* pin;
    support::ComPtr<IMediaSample> sample;
    // Stays E_PENDING until Receive returns, so a result read too early is not taken for success.
    HRESULT hr = E_PENDING;
    HANDLE thread;
    Streamer(IMemInputPin* p, support::ComPtr<IMediaSample> s) : pin(p), sample(std::move(s)) {
        // The thread starts last, when the members it uses are set. It works on this object, which
        // therefore must not be moved or destroyed while it runs.
        thread = CreateThread(nullptr, 0, &Streamer::Run, this, 0, nullptr);
    }
    static DWORD WINAPI Run(void* p) {
        auto* s = static_cast<Streamer*>(p);
        s->hr = s->pin->Receive(s->sample.Get());
        return 0;
    }
    bool Done(DWORD ms) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
    ~Streamer() {
        // Waits up to 10 seconds for the thread, because Run still reads the members; a test that
        // failed early would otherwise pull them away beneath it.
        Done(10000);
        CloseHandle(thread);
        // The buffer goes back only after Receive is done with it.
        sample.Reset();
    }
};

TEST_F(TransformTest, StopWhileReceiveWaitsForAnOutputBuffer) {
    sink->ownAllocator = false;  // our allocator: 1 buffer
    sink->holdSamples = true;    // the sink keeps it
    ConnectBoth();
    Start();
    // Uses up the only output buffer, which the sink keeps. The next Receive has to wait inside
    // GetBuffer.
    ASSERT_EQ(Send(MakeSample(16)), S_OK);
    Streamer streamer(InputMem(), MakeSample(16));
    EXPECT_FALSE(streamer.Done(200)) << "Receive waits for the held output buffer";
    // The graph stops the renderer first, then us.
    ASSERT_TRUE(FinishesWithin(5000, [&] {
        // Both stops run under a time limit. Our Stop has to decommit the output allocator before
        // it waits for Receive to finish, or the two threads would wait for each other.
        sink->Stop();
        base->Stop();
    })) << "Stop did not deadlock with the waiting streaming thread";
    ASSERT_TRUE(streamer.Done(5000));
    // The decommit woke GetBuffer with this error, and Receive passed it back.
    EXPECT_EQ(streamer.hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(filter->stopped, 1);
}

TEST_F(TransformTest, FlushDoesNotWaitForABlockedReceive) {
    // Manual-reset events that start unset: entered tells the test that Receive has reached the
    // sink, and gate keeps it there until the test opens it.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sink->receiveGate = gate;
    sink->receiveEntered = entered;
    ConnectBoth();
    Start();
    {
        // The inner block ends the thread's life before the handles are closed below.
        Streamer streamer(InputMem(), MakeSample(16));
        ASSERT_EQ(WaitForSingleObject(entered, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        // BeginFlush must not take the lock that Receive holds. It is the call that frees a
        // blocked renderer, so waiting for Receive here would be a deadlock.
        ASSERT_TRUE(FinishesWithin(5000, [&] { in->BeginFlush(); }))
            << "BeginFlush must reach downstream while Receive is blocked there";
        EXPECT_EQ(sink->beginFlush, 1);
        SetEvent(gate);
        ASSERT_TRUE(streamer.Done(5000));
        // EndFlush comes only after Receive has returned, so no old sample can slip in behind the
        // flush.
        ASSERT_EQ(in->EndFlush(), S_OK);
    }
    // Cleared before the handles are closed, as the sink lives on until TearDown.
    sink->receiveGate = nullptr;
    sink->receiveEntered = nullptr;
    CloseHandle(gate);
    CloseHandle(entered);
}

// EndOfStream on a second thread, for the probe below.
struct EndOfStreamCall {
    IPin* pin;
    HRESULT hr = E_PENDING;
    HANDLE thread;
    // The members are set before the body starts the thread, which uses them through this.
    explicit EndOfStreamCall(IPin* p) : pin(p) { thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr); }
    static DWORD WINAPI Run(void* p) {
        auto* c = static_cast<EndOfStreamCall*>(p);
        c->hr = c->pin->EndOfStream();
        return 0;
    }
    bool Done(DWORD ms) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
    ~EndOfStreamCall() {
        // As in Streamer, the object stays until the thread has finished or 10 seconds have
        // passed.
        Done(10000);
        CloseHandle(thread);
    }
};

TEST_F(TransformTest, StopDoesNotWaitForAnEndOfStreamHeldDownstream) {
    // Some renderers keep the end of stream until they have played out.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Holds the call inside the sink until the event is set.
    sink->eosGate = gate;
    ConnectBoth();
    Start();
    {
        EndOfStreamCall eos(in);
        EXPECT_FALSE(eos.Done(200)) << "the sink holds the end of stream";
        // The gate is still closed here, so Stop must finish while EndOfStream is waiting
        // downstream. That works only if no lock needed by Stop is held across the call.
        ASSERT_TRUE(FinishesWithin(5000, [&] { base->Stop(); })) << "Stop waited for the end of stream";
        EXPECT_EQ(filter->stopped, 1);
        SetEvent(gate);
        ASSERT_TRUE(eos.Done(5000));
        // The stop in between does not turn the end of stream into an error; once released it
        // returns as usual.
        EXPECT_EQ(eos.hr, S_OK);
    }
    EXPECT_EQ(sink->eos, 1);
    sink->eosGate = nullptr;
    CloseHandle(gate);
}

TEST_F(TransformTest, StopWakesAnUpstreamThreadWaitingForAnInputBuffer) {
    ConnectBoth();
    Start();
    // Held on purpose, so the thread below finds no free buffer and has to wait.
    support::ComPtr<IMediaSample> a = MakeSample(4);
    support::ComPtr<IMediaSample> b = MakeSample(4);  // both input buffers are out now
    struct Getter {
        IMemAllocator* alloc;
        HRESULT hr = E_PENDING;
        IMediaSample* s = nullptr;
        // Waits in GetBuffer as an upstream filter's thread would. It gets a plain pointer to the
        // allocator, which the fixture keeps alive.
        static DWORD WINAPI Run(void* p) {
            auto* g = static_cast<Getter*>(p);
            g->hr = g->alloc->GetBuffer(&g->s, nullptr, nullptr, 0);
            return 0;
        }
    } getter{inputAllocator};
    HANDLE t = CreateThread(nullptr, 0, &Getter::Run, &getter, 0, nullptr);
    // A timeout is the wanted result: it shows that the thread is blocked before Stop is called.
    EXPECT_EQ(WaitForSingleObject(t, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(FinishesWithin(5000, [&] { base->Stop(); }));
    // Stop decommits the input allocator, which wakes the waiting thread although neither buffer
    // has come back.
    EXPECT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(t);
    EXPECT_EQ(getter.hr, VFW_E_NOT_COMMITTED);
    // The buffers are returned before TearDown releases the allocator.
    a.Reset();
    b.Reset();
}

}  // namespace
