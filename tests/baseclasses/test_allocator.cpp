// CMemAllocator and CMediaSample.
#include <cstring>

#include "baseclasses/allocator.h"
#include "com_test.h"
#include "support/com.h"
#include "support/peers/raw.h"

namespace {

// Gives each test a fresh allocator and checks at the end that the last reference goes with it. A
// sample or interface still held makes that final Release return more than zero, so tests must
// give everything back first, or set alloc to null when they release it themselves.
class AllocatorTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(CMemAllocator::Create(&alloc), S_OK);
    }
    void TearDown() override {
        if (alloc) {
            EXPECT_EQ(alloc->Release(), 0u);
        }
        ComTest::TearDown();
    }
    // The result is filled with 0xcc beforehand, so a field the allocator fails to write shows up
    // as junk and not as a plausible zero.
    HRESULT Size(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
        ALLOCATOR_PROPERTIES want{count, size, align, prefix};
        std::memset(&got, 0xcc, sizeof(got));
        return alloc->SetProperties(&want, &got);
    }
    IMemAllocator* alloc = nullptr;
    ALLOCATOR_PROPERTIES got{};
};

TEST_F(AllocatorTest, Interfaces) {
    support::ComPtr<IUnknown> unk;
    EXPECT_EQ(alloc->QueryInterface(IID_IUnknown, &unk), S_OK);
    unk.Reset();
    // A junk pointer shows that the failed query really writes null.
    void* other = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(alloc->QueryInterface(IID_IMediaSample, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(AllocatorTest, PropertiesAreCheckedAndRounded) {
    // An alignment must be a power of two, so both 0 and 3 are refused.
    EXPECT_EQ(Size(2, 100, 0), VFW_E_BADALIGN);
    EXPECT_EQ(Size(2, 100, 3), VFW_E_BADALIGN);
    EXPECT_EQ(alloc->SetProperties(nullptr, &got), E_POINTER);

    // The prefix counts towards the alignment: 100 + 4 is 104, and the next multiple of 16 is 112,
    // so 108 is the smallest buffer size that meets the checks below.
    ASSERT_EQ(Size(3, 100, 16, 4), S_OK);
    EXPECT_EQ(got.cBuffers, 3);
    EXPECT_EQ((got.cbBuffer + got.cbPrefix) % 16, 0);
    EXPECT_GE(got.cbBuffer, 100);
    EXPECT_EQ(got.cbPrefix, 4);
    ALLOCATOR_PROPERTIES read;
    std::memset(&read, 0xcc, sizeof(read));
    ASSERT_EQ(alloc->GetProperties(&read), S_OK);
    EXPECT_EQ(std::memcmp(&read, &got, sizeof(read)), 0);

    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(sample->GetPointer(&p), S_OK);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(p) % 16, 0u) << "the buffer after its prefix is aligned";
    EXPECT_EQ(sample->GetSize(), got.cbBuffer);
    // The three calls follow the allocator's states: a committed one refuses new sizes, a
    // decommitted one still refuses them while a sample is out, and the last sample's return makes
    // them acceptable again.
    EXPECT_EQ(Size(1, 10), VFW_E_ALREADY_COMMITTED);
    alloc->Decommit();
    EXPECT_EQ(Size(1, 10), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(Size(1, 10), S_OK);
}

TEST_F(AllocatorTest, BuffersOnlyWhileCommitted) {
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(0xdeadbeef);
    // Without a size there is nothing to allocate, so Commit fails and the allocator stays
    // uncommitted, as the next call confirms.
    EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);
    EXPECT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    ASSERT_EQ(Size(1, 64), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IMediaSample* second = reinterpret_cast<IMediaSample*>(0xdeadbeef);
    // This thread holds the only buffer, so without AM_GBF_NOWAIT the call would wait forever.
    EXPECT_EQ(alloc->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(second, nullptr);
    sample->Release();
    ASSERT_EQ(alloc->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // The old pointer is only compared here; its reference was given up by the Release above.
    EXPECT_EQ(second, sample) << "the one buffer came back";
    second->Release();
    EXPECT_EQ(alloc->Decommit(), S_OK);
    EXPECT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // No new SetProperties comes before this, so the size must survive the decommit.
    EXPECT_EQ(alloc->Commit(), S_OK) << "committing again after a decommit";
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();
}

// GetBuffer on a second thread, for the waiting tests.
struct Waiter {
    IMemAllocator* alloc;
    HRESULT hr = E_FAIL;
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(0xdeadbeef);
    HANDLE thread = nullptr;
    // The thread starts in the constructor body, after the members have their initial values, so
    // it cannot have its results overwritten by them. Read hr and sample only once Done has
    // returned true.
    explicit Waiter(IMemAllocator* a) : alloc(a) {
        thread = CreateThread(nullptr, 0, &Waiter::Run, this, 0, nullptr);
    }
    static DWORD WINAPI Run(void* p) {
        auto* w = static_cast<Waiter*>(p);
        w->hr = w->alloc->GetBuffer(&w->sample, nullptr, nullptr, 0);
        return 0;
    }
    // The thread handle is signalled when the thread ends, so a short limit can show that
    // GetBuffer is still blocked and a long one can wait for its result.
    bool Done(DWORD ms) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
    // The thread writes into this object, so the destructor gives it up to ten seconds to finish
    // before the members go.
    ~Waiter() {
        Done(10000);
        CloseHandle(thread);
    }
};

TEST_F(AllocatorTest, GetBufferWaitsForAReleasedSample) {
    ASSERT_EQ(Size(1, 64), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    Waiter waiter(alloc);
    // The short wait has to run out in a passing test, so it is kept to 200 ms. The ten seconds
    // further down are only a ceiling for a slow machine, as the wait ends as soon as the thread
    // does.
    EXPECT_FALSE(waiter.Done(200)) << "no buffer is free yet";
    held->Release();
    ASSERT_TRUE(waiter.Done(10000)) << "the released sample woke the waiter";
    EXPECT_EQ(waiter.hr, S_OK);
    // With a single buffer the waiter must receive the very sample that was released. It now owns
    // the reference, hence the Release through its pointer.
    ASSERT_EQ(waiter.sample, held);
    waiter.sample->Release();
}

TEST_F(AllocatorTest, DecommitWakesAWaiter) {
    ASSERT_EQ(Size(1, 64), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    {
        // The inner scope ends the waiter, and with it the thread's use of alloc, before the
        // fixture releases the allocator.
        Waiter waiter(alloc);
        EXPECT_FALSE(waiter.Done(200));
        // Decommit succeeds even though held is still out; it does not wait for samples to come
        // back.
        EXPECT_EQ(alloc->Decommit(), S_OK);
        ASSERT_TRUE(waiter.Done(10000)) << "Decommit woke the waiter";
        EXPECT_EQ(waiter.hr, VFW_E_NOT_COMMITTED);
        EXPECT_EQ(waiter.sample, nullptr);
    }
    // The held sample returns to an allocator that is already decommitted, and TearDown then
    // checks that no reference is left over.
    held->Release();
}

TEST_F(AllocatorTest, OutstandingSamplesKeepTheAllocator) {
    ASSERT_EQ(Size(2, 64), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // One of the two references is the test's own, the other belongs to the sample.
    EXPECT_EQ(RefCount(alloc), 2u) << "one reference per sample out";
    alloc->Decommit();
    // The remaining reference is the sample's. With alloc set to null, TearDown does not release
    // the allocator a second time.
    EXPECT_EQ(alloc->Release(), 1u);
    alloc = nullptr;
    BYTE* p = nullptr;
    ASSERT_EQ(sample->GetPointer(&p), S_OK);
    std::memset(p, 0x5a, 64);  // the memory is still there
    EXPECT_EQ(sample->Release(), 0u);
}

// ------------------------------------------------------------- samples

class SampleTest : public AllocatorTest {
protected:
    // Holds the only buffer, 100 bytes long, so the length tests know their limit and a released
    // sample can be fetched again as the same object.
    void SetUp() override {
        AllocatorTest::SetUp();
        ASSERT_EQ(Size(1, 100), S_OK);
        ASSERT_EQ(alloc->Commit(), S_OK);
        ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    void TearDown() override {
        // The sample goes first, because while it is out it keeps a reference that would make the
        // base class's check fail.
        if (sample) sample->Release();
        AllocatorTest::TearDown();
    }
    IMediaSample* sample = nullptr;
};

TEST_F(SampleTest, Interfaces) {
    IMediaSample2* two = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two)), S_OK);
    two->Release();
    void* other = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(sample->QueryInterface(IID_IMemAllocator, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(SampleTest, Times) {
    // Recognisable values show that a sample without a time leaves the caller's variables
    // untouched.
    REFERENCE_TIME start = 0x1111, stop = 0x2222;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(start, 0x1111);
    EXPECT_EQ(stop, 0x2222);
    EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);

    REFERENCE_TIME a = 100, b = 200;
    ASSERT_EQ(sample->SetTime(&a, &b), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, 200);
    // A start without a stop is still a success: the stop is reported as one unit after the start,
    // here 101, with a code of its own.
    ASSERT_EQ(sample->SetTime(&a, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, 101);
    ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    // Media times are kept apart from stream times and have their own error code; a failed read is
    // repeated after clearing them with null pointers.
    LONGLONG m1 = 7, m2 = 9;
    EXPECT_EQ(sample->GetMediaTime(&m1, &m2), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG s = 5, e = 6;
    ASSERT_EQ(sample->SetMediaTime(&s, &e), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&m1, &m2), S_OK);
    EXPECT_EQ(m1, 5);
    EXPECT_EQ(m2, 6);
    ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&m1, &m2), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(SampleTest, FlagsAndLength) {
    struct Flag {
        // The calling convention is part of a member pointer's type, so it has to be spelled out
        // for these COM methods.
        const char* name;
        HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    } flags[] = {
        {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
        {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
        {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
    };
    // Each flag starts clear, is set alone and is cleared again, so the next round begins from the
    // same state. The inner loop catches a setter that disturbs a neighbouring flag.
    for (auto& f : flags) {
        EXPECT_EQ((sample->*f.is)(), S_FALSE) << f.name;
        EXPECT_EQ((sample->*f.set)(TRUE), S_OK);
        EXPECT_EQ((sample->*f.is)(), S_OK) << f.name;
        for (auto& other : flags) {
            if (&other != &f) {
                EXPECT_EQ((sample->*other.is)(), S_FALSE) << f.name << " set, " << other.name;
            }
        }
        (sample->*f.set)(FALSE);
        EXPECT_EQ((sample->*f.is)(), S_FALSE) << f.name;
    }
    // The buffer holds 100 bytes, so 101 is the first length too many. A negative length is
    // refused with the same code.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(40), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 40);
}

TEST_F(SampleTest, MediaTypeIsCopiedInAndOut) {
    // Without a type the call returns S_FALSE, which is a success code, so the pointer must be set
    // to null for callers that only test for failure.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(0xdeadbeef);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    peers::Type t = peers::Type::Audio(2, 48000, 16);
    ASSERT_EQ(sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(t.Get())), S_OK);
    // Flipping a byte of the test's type after the call would show through if the sample merely
    // kept a pointer to it.
    t.format[0] ^= 0xff;  // the sample kept its own copy
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    ASSERT_NE(type, nullptr);
    // The same XOR a second time restores the byte, so the comparison is with the type as it was
    // set.
    t.format[0] ^= 0xff;
    EXPECT_TRUE(t.SameAs(*type));
    // GetMediaType hands out an allocated copy that the caller has to free.
    peers::FreeType(type);
    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
}

TEST_F(SampleTest, PropertiesRoundTripAndResetOnRelease) {
    IMediaSample2* two = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two)), S_OK);
    AM_SAMPLE2_PROPERTIES props;
    std::memset(&props, 0xcc, sizeof(props));
    ASSERT_EQ(two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.cbData, sizeof(props));
    EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
    EXPECT_EQ(props.cbBuffer, 100);
    EXPECT_EQ(props.pMediaType, nullptr);

    peers::Type t = peers::Type::Audio(1, 8000, 8);
    // The flags say which of the fields below count: the first two cover the start and stop times,
    // and the last one covers the media type. The splice point is what IsSyncPoint reads back.
    props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TYPECHANGED;
    props.tStart = 10;
    props.tStop = 20;
    props.lActual = 50;
    // Differs from the default stream, so the check after the release can tell whether it was
    // reset.
    props.dwStreamId = AM_STREAM_CONTROL;
    props.pMediaType = const_cast<AM_MEDIA_TYPE*>(t.Get());
    ASSERT_EQ(two->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    REFERENCE_TIME s, e;
    EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(e, 20);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 50);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(t.SameAs(*type));
    peers::FreeType(type);

    // One byte too many in an otherwise valid block; the length of 50 set before must remain.
    props.lActual = 101;
    EXPECT_EQ(two->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->GetActualDataLength(), 50) << "a refused update changes nothing";
    // This interface holds a reference too, so it must go before the sample can return to the
    // allocator.
    two->Release();

    // Back in the allocator the sample forgets everything.
    sample->Release();
    sample = nullptr;
    // The allocator has only one buffer, so this is the same sample again and leftovers from the
    // first use would be visible.
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&two)), S_OK);
    ASSERT_EQ(two->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    two->Release();
    EXPECT_EQ(props.dwSampleFlags, 0u);
    EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
}

TEST_F(SampleTest, GetBufferStampsTheGivenTimes) {
    // The fixture's sample has to go back first, or the waiting GetBuffer below would never find a
    // free buffer. The null keeps TearDown from releasing it twice if that call fails.
    sample->Release();
    sample = nullptr;
    REFERENCE_TIME a = 40, b = 80;
    ASSERT_EQ(alloc->GetBuffer(&sample, &a, &b, 0), S_OK);
    REFERENCE_TIME s = 0, e = 0;
    EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
    EXPECT_EQ(s, 40);
    EXPECT_EQ(e, 80);
}

}  // namespace
