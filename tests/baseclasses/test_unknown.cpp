// CUnknown (identity, aggregation, object count), the locks and CMediaType.
#include <cstring>

#include "baseclasses/mediatype.h"
#include "baseclasses/unknown.h"
#include "com_test.h"
#include "support/com.h"
#include "support/peers/raw.h"

namespace {

// An object of ours with one interface besides IUnknown.
class Persisted : public CUnknown, public IPersist {
public:
    explicit Persisted(LPUNKNOWN outer) : CUnknown(L"Persisted", outer) {}
    // The public IUnknown methods forward to the owner. For an aggregated object that is the
    // outer; for a plain one it is the object's own non-delegating unknown, so a reference taken
    // through IPersist is counted in the right place in both cases.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IPersist is answered only here, on the non-delegating side. A null ppv skips this branch
        // and reaches the base class, which the plain-object test expects to return E_POINTER.
        if (ppv && IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = IID_IPersist;
        return S_OK;
    }
    // Static, because it is read after the object is gone. Each test clears it before the release
    // it watches.
    static bool destroyed;
    ~Persisted() override { destroyed = true; }
};
bool Persisted::destroyed = false;

// An outer object that aggregates one inner object, raw COM.
class Outer : public IUnknown {
public:
    IUnknown* inner = nullptr;  // the inner's non-delegating unknown
    // Starts at 1 for the test's own hold. Release never deletes, as the object lives on the
    // stack.
    LONG ref = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The query must go to the inner's non-delegating unknown. Its public QueryInterface would
        // come straight back here through GetOwner() and recurse without end.
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&ref); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&ref); }
};

IUnknown* NonDelegating(CUnknown* object) {
    // The static_cast first picks the right base subobject. The reinterpret_cast then relies on
    // INonDelegatingUnknown having its three methods in the same vtable order as IUnknown.
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(object));
}

class UnknownTest : public ComTest {};

TEST_F(UnknownTest, InterfacesOfAPlainObject) {
    Persisted::destroyed = false;
    // The count covers all living CUnknown objects, so the test compares with this starting value,
    // not with zero.
    LONG before = CUnknown::ObjectCount();
    auto* object = new Persisted(nullptr);
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);
    IUnknown* unk = NonDelegating(object);
    // A new object holds no reference yet. This first one, persist and again make up the 3 checked
    // below.
    unk->AddRef();

    // A junk value shows that the query really writes the pointer; below, none uses the same trick
    // to show that a failed query clears it.
    IPersist* persist = reinterpret_cast<IPersist*>(0xdeadbeef);
    ASSERT_EQ(unk->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    support::ComPtr<IUnknown> again;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, &again), S_OK);
    EXPECT_EQ(again.Get(), unk) << "IUnknown is the identity";
    EXPECT_EQ(RefCount(unk), 3u);
    again.Reset();
    persist->Release();

    void* none = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(unk->QueryInterface(IID_IMediaFilter, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unk->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // persist and again are already released, so this drops the last reference and the object
    // deletes itself.
    EXPECT_EQ(unk->Release(), 0u);
    EXPECT_TRUE(Persisted::destroyed);
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST_F(UnknownTest, AggregatedObjectHandsItsIdentityToTheOuter) {
    Outer outer;
    auto* object = new Persisted(&outer);
    outer.inner = NonDelegating(object);
    // This counts on the inner alone. outer.ref is still 1, which is why one IPersist query brings
    // it to exactly 2.
    outer.inner->AddRef();
    EXPECT_EQ(object->GetOwner(), &outer);

    IPersist* persist = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(outer.ref, 2) << "the inner's interfaces count on the outer";
    support::ComPtr<IUnknown> identity;
    // The query travels from persist to the owner, so the outer answers with itself and a client
    // never sees the inner's own unknown.
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity.Get(), &outer);
    identity.Reset();
    persist->Release();
    EXPECT_EQ(outer.ref, 1);

    Persisted::destroyed = false;
    // The inner's own count decides its lifetime. persist had to be released before this, since it
    // points into the object deleted here.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_TRUE(Persisted::destroyed);
}

TEST(CritSec, KnowsItsOwnerThroughNesting) {
    CCritSec lock;
    EXPECT_FALSE(lock.IsLockedByMe());
    {
        CAutoLock outer(&lock);
        CAutoLock inner(&lock);
        EXPECT_TRUE(lock.IsLockedByMe());
        // Starts as true, so the false expected below proves that the lambda ran and wrote its
        // answer.
        bool other = true;
        // The question is asked while both guards are held. It has to return without waiting for
        // the lock, and it must tell the owning thread from another one.
        ASSERT_TRUE(FinishesWithin(5000, [&] { other = lock.IsLockedByMe(); }));
        EXPECT_FALSE(other);
    }
    EXPECT_FALSE(lock.IsLockedByMe());
}

// ------------------------------------------------------------ media types

CMediaType Stereo16() {
    peers::Type t = peers::Type::Audio(2, 44100, 16);
    return CMediaType(*t.Get());
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    CMediaType a = Stereo16();
    CMediaType b(a);
    ASSERT_NE(b.Format(), nullptr);
    EXPECT_NE(b.Format(), a.Format());
    EXPECT_TRUE(a == b);
    // Only b is written. If both types shared one block, a would change too and they would still
    // compare equal.
    reinterpret_cast<WAVEFORMATEX*>(b.Format())->nChannels = 1;
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);
    // An assignment that freed the old block before copying would lose its own source here.
    b = b;  // self-assignment keeps the block
    ASSERT_NE(b.Format(), nullptr);
    EXPECT_EQ(b.FormatLength(), sizeof(WAVEFORMATEX));
}

TEST(MediaType, ComparesEveryPart) {
    struct Case {
        const char* what;
        void (*change)(CMediaType&);
    } cases[] = {
        {"major type", [](CMediaType& t) { t.SetType(&MEDIATYPE_Video); }},
        {"subtype", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT); }},
        {"format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_None); }},
        {"format bytes", [](CMediaType& t) { t.Format()[4] ^= 1; }},
        {"format length", [](CMediaType& t) { t.ReallocFormatBuffer(t.FormatLength() + 2); }},
    };
    // Each case starts from two equal types and changes one part. The byte case flips the lowest
    // bit of the sample rate, 44100 to 44101; the length case grows the block from 18 to 20 bytes.
    for (auto& c : cases) {
        CMediaType a = Stereo16();
        CMediaType b = Stereo16();
        c.change(b);
        EXPECT_FALSE(a == b) << c.what;
    }
}

TEST(MediaType, ReallocKeepsLeadingBytesAndZeroesTheRest) {
    CMediaType t = Stereo16();
    // Kept by value, because the reallocation may move or free the block that Format() points to.
    WAVEFORMATEX before = *reinterpret_cast<WAVEFORMATEX*>(t.Format());
    BYTE* grown = t.ReallocFormatBuffer(40);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(t.FormatLength(), 40u);
    EXPECT_EQ(std::memcmp(grown, &before, sizeof(before)), 0);
    for (ULONG i = sizeof(before); i < 40; ++i) EXPECT_EQ(grown[i], 0) << i;
    // Shrinking keeps the leading bytes as well: only the first 4 of the original 18 remain to
    // compare.
    ASSERT_NE(t.ReallocFormatBuffer(4), nullptr);
    EXPECT_EQ(t.FormatLength(), 4u);
    EXPECT_EQ(std::memcmp(t.Format(), &before, 4), 0);
    t.ResetFormatBuffer();
    EXPECT_EQ(t.Format(), nullptr);
    EXPECT_EQ(t.FormatLength(), 0u);
}

TEST(MediaType, SetFormatAndSampleSize) {
    CMediaType t(&MEDIATYPE_Audio);
    EXPECT_TRUE(t.IsValid());
    EXPECT_FALSE(CMediaType().IsValid());
    const BYTE bytes[3] = {1, 2, 3};
    ASSERT_TRUE(t.SetFormat(bytes, 3));
    EXPECT_EQ(t.FormatLength(), 3u);
    EXPECT_EQ(std::memcmp(t.Format(), bytes, 3), 0);
    // A sample size of zero stands for samples of variable size, so it also turns IsFixedSize()
    // off.
    t.SetSampleSize(0);
    EXPECT_FALSE(t.IsFixedSize());
    EXPECT_EQ(t.GetSampleSize(), 0u);
    t.SetSampleSize(4);
    EXPECT_TRUE(t.IsFixedSize());
    EXPECT_EQ(t.GetSampleSize(), 4u);
    t.SetTemporalCompression(TRUE);
    EXPECT_TRUE(t.IsTemporalCompressed());
}

TEST(MediaType, PartialTypesMatchWhatTheyName) {
    CMediaType full = Stereo16();
    CMediaType audioOnly(&MEDIATYPE_Audio);
    EXPECT_TRUE(audioOnly.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
    // The parts audioOnly leaves unset match anything, so only its major type is compared with the
    // full type.
    EXPECT_TRUE(audioOnly.MatchesPartial(&full));
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_FALSE(video.MatchesPartial(&full));
    CMediaType otherFormat = Stereo16();
    reinterpret_cast<WAVEFORMATEX*>(otherFormat.Format())->nSamplesPerSec = 48000;
    EXPECT_FALSE(otherFormat.MatchesPartial(&full)) << "a given format type compares the format";
}

// pUnk of a media type: counted by copies, released by frees.
class CountedUnknown : public IUnknown {
public:
    LONG ref = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++ref; }
    STDMETHODIMP_(ULONG) Release() override { return --ref; }
};

class MediaTypeAllocTest : public ComTest {};

TEST_F(MediaTypeAllocTest, CreateCopyDeleteKeepTheFormatAndPUnk) {
    CountedUnknown unk;
    CMediaType t = Stereo16();
    // The media type now owns one reference to unk. It is added by hand on the next line, making 2
    // before CreateMediaType adds a third.
    t.pUnk = &unk;
    unk.AddRef();
    AM_MEDIA_TYPE* made = CreateMediaType(&t);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(unk.ref, 3);
    EXPECT_NE(made->pbFormat, t.pbFormat);
    EXPECT_EQ(std::memcmp(made->pbFormat, t.pbFormat, t.cbFormat), 0);

    AM_MEDIA_TYPE copy;
    // CopyMediaType must treat its target as uninitialised memory. Freeing or releasing what these
    // filled pointers seem to hold would crash.
    std::memset(&copy, 0xcc, sizeof(copy));
    EXPECT_EQ(CopyMediaType(&copy, made), S_OK);
    EXPECT_EQ(unk.ref, 4);
    FreeMediaType(copy);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(unk.ref, 3);
    DeleteMediaType(made);
    EXPECT_EQ(unk.ref, 2);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
    EXPECT_EQ(CopyMediaType(nullptr, &t), E_POINTER);
    // The reference is given back by hand, so the pointer is cleared first; otherwise t's
    // destructor would release unk once more.
    t.pUnk = nullptr;
    unk.Release();
}

}  // namespace
