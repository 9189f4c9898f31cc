// ISoundtrans as a host sees it: the DLL's filter, the public header, and
// calls through the interface's vtable.
#include <windows.h>
#include <dshow.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/com.h"
#include "support/peers/splitter.h"
#include "telmarin_dll.h"

namespace {

using control_test::TelmarinTest;

// The function in slot n of the interface's vtable, called as a C host
// would: the interface pointer first, then the arguments.
template <typename... Args>
HRESULT CallSlot(ISoundtrans* settings, int slot, Args... args) {
    using Fn = HRESULT(STDMETHODCALLTYPE*)(ISoundtrans*, Args...);
    // An interface pointer addresses an object that begins with its vtable pointer, so one
    // dereference gives the slot array. Args is deduced from the call, which is why the call sites
    // cast: a plain int where the method takes a BYTE or LONGLONG would give Fn another signature.
    void** vtable = *reinterpret_cast<void***>(settings);
    return reinterpret_cast<Fn>(vtable[slot])(settings, args...);
}

// Adds nothing to the fixture; the separate type gives these tests a suite name of their own.
class SettingsInterface : public TelmarinTest {};

// Sets a value through one slot and reads it back through its partner, so a method that moved in
// the vtable shows up as a wrong value or result. The argument types are part of what is checked.
TEST_F(SettingsInterface, EverySlotAnswersAtItsPublishedPosition) {
    ISoundtrans* s = m_settings.Get();
    void** vtable = *reinterpret_cast<void***>(s);

    // Slots 0..2: IUnknown of the filter object.
    using QueryFn = HRESULT(STDMETHODCALLTYPE*)(ISoundtrans*, REFIID, void**);
    using CountFn = ULONG(STDMETHODCALLTYPE*)(ISoundtrans*);
    void* same = nullptr;
    ASSERT_EQ(S_OK, reinterpret_cast<QueryFn>(vtable[0])(s, IID_ISoundtrans, &same));
    EXPECT_EQ(static_cast<void*>(s), same);
    // AddRef and Release return the count after their change: if AddRef gives n, the Release that
    // undoes it must give n - 1.
    const ULONG afterAdd = reinterpret_cast<CountFn>(vtable[1])(s);
    EXPECT_EQ(afterAdd - 1, reinterpret_cast<CountFn>(vtable[2])(s));
    reinterpret_cast<CountFn>(vtable[2])(s);  // the QueryInterface reference

    // Slots 3 and 4 get a negative mode so that the sign of the byte is checked along with the
    // position.
    signed char mode = 0;
    EXPECT_EQ(S_OK, CallSlot(s, 3, static_cast<signed char>(-1)));
    EXPECT_EQ(S_OK, CallSlot(s, 4, &mode));
    EXPECT_EQ(-1, mode);

    BYTE mute = 0;
    EXPECT_EQ(S_OK, CallSlot(s, 5, static_cast<BYTE>(1)));
    EXPECT_EQ(S_OK, CallSlot(s, 6, &mute));
    EXPECT_EQ(1, mute);

    LONGLONG delay = 0;
    // This value does not fit in 32 bits, so an argument or result cut down to a LONG would come
    // back different.
    EXPECT_EQ(S_OK, CallSlot(s, 7, static_cast<LONGLONG>(-0x123456789ALL)));
    EXPECT_EQ(S_OK, CallSlot(s, 8, &delay));
    EXPECT_EQ(-0x123456789ALL, delay);

    LONG boost = 0;
    EXPECT_EQ(S_OK, CallSlot(s, 9, static_cast<LONG>(25)));
    EXPECT_EQ(S_OK, CallSlot(s, 10, &boost));
    EXPECT_EQ(25, boost);

    // Ten different values, so a swapped or shifted band cannot compare equal.
    const LONG gains[10] = {10, 20, 30, 40, 50, 150, 160, 170, 180, 190};
    LONG read[10] = {};
    BYTE on = 0;
    // The equalizer is still off here: slot 11 refuses the gains with E_FAIL, and accepts the same
    // call once slot 13 has switched it on.
    EXPECT_EQ(E_FAIL, CallSlot(s, 11, static_cast<const LONG*>(gains)));
    EXPECT_EQ(S_OK, CallSlot(s, 13, static_cast<BYTE>(1)));
    EXPECT_EQ(S_OK, CallSlot(s, 14, &on));
    EXPECT_EQ(1, on);
    EXPECT_EQ(S_OK, CallSlot(s, 11, static_cast<const LONG*>(gains)));
    EXPECT_EQ(S_OK, CallSlot(s, 12, static_cast<LONG*>(read)));
    EXPECT_EQ(0, memcmp(gains, read, sizeof(gains)));

    LONG balance = 0;
    EXPECT_EQ(S_OK, CallSlot(s, 15, static_cast<LONG>(-40)));
    EXPECT_EQ(S_OK, CallSlot(s, 16, &balance));
    EXPECT_EQ(-40, balance);

    // Outside a graph nothing is counted, so every number is refused.
    LONG count = -1, current = -1;
    EXPECT_EQ(S_FALSE, CallSlot(s, 17, static_cast<LONG>(1)));
    // The query itself succeeds without a graph and overwrites both -1 values with 0.
    EXPECT_EQ(S_OK, CallSlot(s, 18, &count, &current));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, current);

    // Kind 0 stores the path without starting anything.
    char path[TELMARIN_CAPTURE_PATH_SIZE] = {};
    LONG kind = -1;
    EXPECT_EQ(S_OK, CallSlot(s, 19, static_cast<LONG>(0), static_cast<const char*>("kept.wav")));
    EXPECT_EQ(S_OK, CallSlot(s, 20, &kind, static_cast<char*>(path)));
    EXPECT_EQ(0, kind);
    EXPECT_STREQ("kept.wav", path);

    // Slot 21 takes nothing but the interface pointer; only its result is checked.
    EXPECT_EQ(S_OK, CallSlot(s, 21));
}

// The outputs start with filler that differs from the expected defaults, so a getter that answers
// S_OK without writing fails here. The path buffer is the exception: with no path stored it has to
// keep its filler.
TEST_F(SettingsInterface, NewFilterHoldsTheDefaults) {
    signed char mode = 0x55;
    BYTE mute = 0x55, on = 0x55;
    LONGLONG delay = 0x5555555555555555LL;
    LONG boost = 0x55, balance = 0x55, count = 0x55, current = 0x55;
    LONG gains[10];
    for (LONG& g : gains) g = 0x55;

    EXPECT_EQ(S_OK, m_settings->GetChannelMode(&mode));
    EXPECT_EQ(S_OK, m_settings->GetMute(&mute));
    EXPECT_EQ(S_OK, m_settings->GetAudioDelay(&delay));
    EXPECT_EQ(S_OK, m_settings->GetVolumeBoost(&boost));
    EXPECT_EQ(S_OK, m_settings->GetEqualizerGains(gains));
    EXPECT_EQ(S_OK, m_settings->IsEqualizerEnabled(&on));
    EXPECT_EQ(S_OK, m_settings->GetBalance(&balance));
    EXPECT_EQ(S_OK, m_settings->GetAudioStreamInfo(&count, &current));

    EXPECT_EQ(TELMARIN_CHANNEL_STEREO, mode);
    EXPECT_EQ(0, mute);
    EXPECT_EQ(0, delay);
    // The boost counts in tenths (30 triples the samples in the processing test), so the default
    // of 10 is a factor of one.
    EXPECT_EQ(10, boost);
    for (LONG g : gains) EXPECT_EQ(100, g);
    EXPECT_EQ(0, on);
    EXPECT_EQ(0, balance);
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, current);

    LONG kind = 0x55;
    char path[TELMARIN_CAPTURE_PATH_SIZE];
    memset(path, 0xcc, sizeof(path));
    EXPECT_EQ(S_OK, m_settings->GetCapture(&kind, path));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
    EXPECT_EQ(static_cast<char>(0xcc), path[0]);  // no path stored: untouched
}

TEST_F(SettingsInterface, ChannelModeKeepsItsSignedByte) {
    // Any byte is stored: 0xFF comes back as 0xFF (stored as -1).
    const signed char modes[] = {0, 5, 6, 0x7f, static_cast<signed char>(0x80), static_cast<signed char>(0xff), 3};
    // The initial 0x11 is not in the list, so a getter that writes nothing cannot pass. The last
    // entry, 3, is the default mode again.
    for (signed char wanted : modes) {
        signed char read = 0x11;
        EXPECT_EQ(S_OK, m_settings->SetChannelMode(wanted));
        EXPECT_EQ(S_OK, m_settings->GetChannelMode(&read));
        EXPECT_EQ(wanted, read);
    }
}

// The byte is not reduced to 0 or 1: 0xFF and 0x80 come back as they were set, unlike the
// equalizer switch, which reads back as 1 for any non-zero value.
TEST_F(SettingsInterface, MuteKeepsItsByte) {
    for (BYTE wanted : {BYTE(1), BYTE(0xff), BYTE(0x80), BYTE(0)}) {
        BYTE read = 0x11;
        EXPECT_EQ(S_OK, m_settings->SetMute(wanted));
        EXPECT_EQ(S_OK, m_settings->GetMute(&read));
        EXPECT_EQ(wanted, read);
    }
}

TEST_F(SettingsInterface, AudioDelayKeepsAllSixtyFourBits) {
    // Values that expose a lost upper half: cut to its low 32 bits, 0x100000001 would read back as
    // 1 and -0x100000000 as 0. LLONG_MAX and LLONG_MIN cover both ends of the range.
    const LONGLONG delays[] = {-5000000, 5000000, 0x100000001LL, -0x100000000LL, LLONG_MAX, LLONG_MIN, 0};
    for (LONGLONG wanted : delays) {
        LONGLONG read = 0x1111111111111111LL;
        EXPECT_EQ(S_OK, m_settings->SetAudioDelay(wanted));
        EXPECT_EQ(S_OK, m_settings->GetAudioDelay(&read));
        EXPECT_EQ(wanted, read);
    }
}

// The setter keeps whatever it is given, and the value gets its meaning only when samples are
// processed: 5 is stored and returned as 5, although the processing pass treats it as no boost.
TEST_F(SettingsInterface, BoostIsStoredWithoutARangeCheck) {
    for (LONG wanted : {5L, 0L, -7L, 35L, static_cast<LONG>(LONG_MAX), static_cast<LONG>(LONG_MIN), 10L}) {
        LONG read = 0x11;
        EXPECT_EQ(S_OK, m_settings->SetVolumeBoost(wanted));
        EXPECT_EQ(S_OK, m_settings->GetVolumeBoost(&read));
        EXPECT_EQ(wanted, read);
    }
}

// With no graph there is nobody to pass the balance on to. SetBalance still answers S_OK and keeps
// the number, including 250 and -20001, which lie outside -100 to 100.
TEST_F(SettingsInterface, BalanceIsStoredWithoutAGraph) {
    for (LONG wanted : {-100L, 100L, 250L, -20001L, 0L}) {
        LONG read = 0x11;
        EXPECT_EQ(S_OK, m_settings->SetBalance(wanted));
        EXPECT_EQ(S_OK, m_settings->GetBalance(&read));
        EXPECT_EQ(wanted, read);
    }
}

TEST_F(SettingsInterface, EqualizerGainsAreTakenOnlyWhileItIsOn) {
    // The two sets differ from each other and from the default of 100 in the first band already,
    // so the comparisons below tell which set is stored.
    const LONG first[10] = {0, 200, 100, 50, 150, 100, 120, 80, 100, 100};
    const LONG second[10] = {-50, 250, 1, 2, 3, 4, 5, 6, 7, 1000};  // out of range: stored as given
    LONG read[10];

    // Off: refused, the defaults stay.
    EXPECT_EQ(E_FAIL, m_settings->SetEqualizerGains(first));
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(read));
    for (LONG g : read) EXPECT_EQ(100, g);

    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    EXPECT_EQ(S_OK, m_settings->SetEqualizerGains(first));
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(read));
    EXPECT_EQ(0, memcmp(first, read, sizeof(read)));
    EXPECT_EQ(S_OK, m_settings->SetEqualizerGains(second));
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(read));
    EXPECT_EQ(0, memcmp(second, read, sizeof(read)));

    // Off again: refused, the last accepted gains stay.
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(0));
    EXPECT_EQ(E_FAIL, m_settings->SetEqualizerGains(first));
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(read));
    EXPECT_EQ(0, memcmp(second, read, sizeof(read)));
}

TEST_F(SettingsInterface, EnableEqualizerLeavesTheGainsAlone) {
    const LONG gains[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    LONG read[10];
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    ASSERT_EQ(S_OK, m_settings->SetEqualizerGains(gains));

    // Any non-zero byte switches it on; reading gives 1 or 0.
    const struct {
        BYTE set;
        BYTE read;
    } cases[] = {{0, 0}, {2, 1}, {0xff, 1}, {0, 0}, {1, 1}};
    // The equalizer is on when the loop starts, so the first case is a real switch-off and {2, 1}
    // switches it on again with a byte other than 1. The gains are read after each step, which
    // ties a lost gain to the switch that caused it.
    for (const auto& c : cases) {
        BYTE on = 0x55;
        EXPECT_EQ(S_OK, m_settings->EnableEqualizer(c.set));
        EXPECT_EQ(S_OK, m_settings->IsEqualizerEnabled(&on));
        EXPECT_EQ(c.read, on) << "set " << int(c.set);
        ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(read));
        EXPECT_EQ(0, memcmp(gains, read, sizeof(read)));
    }
}

TEST_F(SettingsInterface, GettersWriteOnlyTheirOwnBytes) {
    // One byte for the byte getters, ten values for the gains.
    unsigned char bytes[4];
    // The filler reveals a write that is too wide: a getter storing the mode as a 32-bit value
    // would leave 3, 0, 0, 0 here, and bytes[1] would no longer be 0xCC.
    memset(bytes, 0xcc, sizeof(bytes));
    ASSERT_EQ(S_OK, m_settings->GetChannelMode(reinterpret_cast<signed char*>(bytes)));
    EXPECT_EQ(3, bytes[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(0xcc, bytes[i]);

    memset(bytes, 0xcc, sizeof(bytes));
    ASSERT_EQ(S_OK, m_settings->GetMute(bytes));
    EXPECT_EQ(0, bytes[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(0xcc, bytes[i]);

    memset(bytes, 0xcc, sizeof(bytes));
    ASSERT_EQ(S_OK, m_settings->IsEqualizerEnabled(bytes));
    EXPECT_EQ(0, bytes[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(0xcc, bytes[i]);

    // Two spare entries after the ten gains catch a write past the array a host has to provide.
    LONG gains[12];
    for (LONG& g : gains) g = 0x5a5a5a5a;
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(gains));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(100, gains[i]);
    EXPECT_EQ(0x5a5a5a5a, gains[10]);
    EXPECT_EQ(0x5a5a5a5a, gains[11]);
}

TEST_F(SettingsInterface, NullPointersGiveEPointerAndChangeNothing) {
    // Needed for the SetEqualizerGains call below: while the equalizer is off, gains are refused
    // with E_FAIL, and the E_POINTER answer would not be what is tested.
    ASSERT_EQ(S_OK, m_settings->EnableEqualizer(1));
    LONG count = 0x77, current = 0x77;
    EXPECT_EQ(E_POINTER, m_settings->GetChannelMode(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->GetMute(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->GetAudioDelay(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->GetVolumeBoost(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->SetEqualizerGains(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->GetEqualizerGains(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->IsEqualizerEnabled(nullptr));
    EXPECT_EQ(E_POINTER, m_settings->GetBalance(nullptr));
    // Each of these two calls gets one valid pointer, and the 0x77 behind it has to survive: both
    // pointers are checked before either is written.
    EXPECT_EQ(E_POINTER, m_settings->GetAudioStreamInfo(nullptr, &current));
    EXPECT_EQ(E_POINTER, m_settings->GetAudioStreamInfo(&count, nullptr));
    EXPECT_EQ(0x77, count);
    EXPECT_EQ(0x77, current);
    char path[TELMARIN_CAPTURE_PATH_SIZE];
    memset(path, 0xcc, sizeof(path));
    // The kind is required, while the path may be null, as the kind-only question in
    // StartAndStopReportKindAndPath shows.
    EXPECT_EQ(E_POINTER, m_settings->GetCapture(nullptr, path));
    EXPECT_EQ(static_cast<char>(0xcc), path[0]);

    LONG gains[10];
    // The null SetEqualizerGains came while gains were being accepted, so the defaults must still
    // be in place.
    ASSERT_EQ(S_OK, m_settings->GetEqualizerGains(gains));
    for (LONG g : gains) EXPECT_EQ(100, g);
}

// --- Capture: the interface's results for the capture control's answers ---

class CaptureThroughInterface : public TelmarinTest {
protected:
    // Gives each test a folder of its own under the temp directory. The process id and the test
    // name in its name keep apart test processes that run at the same time, and tests within one
    // process.
    void SetUp() override {
        TelmarinTest::SetUp();
        char temp[MAX_PATH];
        // GetTempPathA returns 0 on failure and otherwise a path that ends in a backslash, so the
        // folder name is appended without a separator.
        ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
        m_dir = std::string(temp) + "telmarin_control_" + std::to_string(GetCurrentProcessId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(m_dir.c_str(), nullptr);
    }
    // The order matters: stop the capture that may still be writing one of the files, delete the
    // files, then remove the folder, which RemoveDirectoryA does only when it is empty. The base
    // class comes last because m_settings is used here; the pointer is tested for the case that
    // SetUp stopped early.
    void TearDown() override {
        if (m_settings) m_settings->SetCapture(0, nullptr);
        for (const std::string& file : m_files) DeleteFileA(file.c_str());
        RemoveDirectoryA(m_dir.c_str());
        TelmarinTest::TearDown();
    }
    // Only builds the path and notes it for TearDown; creating the file is left to the capture. A
    // file made in the folder without going through here would keep the folder from being removed.
    std::string File(const char* name) {
        m_files.push_back(m_dir + "\\" + name);
        return m_files.back();
    }

    // Stored without a trailing backslash; File adds the separator.
    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(CaptureThroughInterface, StartAndStopReportKindAndPath) {
    const std::string path = File("take.wav");
    char read[TELMARIN_CAPTURE_PATH_SIZE] = {};
    LONG kind = -1;

    EXPECT_EQ(S_OK, m_settings->SetCapture(TELMARIN_CAPTURE_WAV, path.c_str()));
    EXPECT_EQ(S_OK, m_settings->GetCapture(&kind, read));
    EXPECT_EQ(TELMARIN_CAPTURE_WAV, kind);
    EXPECT_STREQ(path.c_str(), read);
    // Starting the capture creates the file by itself: no audio has passed through the filter at
    // this point.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));

    // A kind-only question leaves the path out.
    kind = -1;
    EXPECT_EQ(S_OK, m_settings->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_WAV, kind);

    // Stopping with a null path also forgets the stored one, so the GetCapture below leaves the
    // buffer's filler in place. Kind 0 with a path stores that path instead, as "kept.wav" shows
    // in the slot test.
    EXPECT_EQ(S_OK, m_settings->SetCapture(TELMARIN_CAPTURE_NONE, nullptr));
    memset(read, 0xcc, sizeof(read));
    EXPECT_EQ(S_OK, m_settings->GetCapture(&kind, read));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
    EXPECT_EQ(static_cast<char>(0xcc), read[0]);
}

// S_FALSE is a success code, so SUCCEEDED() accepts it; a host has to compare with S_OK, or ask
// GetCapture for the kind, to notice that nothing was started.
TEST_F(CaptureThroughInterface, AStartThatFailsAnswersSFalse) {
    const std::string missingDir = m_dir + "\\no such folder\\take.wav";
    // A null or empty path leaves nothing stored. A path into a folder that does not exist is kept
    // even though the start failed, so GetCapture reports kind NONE together with that path.
    const struct {
        const char* path;
        const char* stored;  // what GetCapture reports afterwards, or null
    } cases[] = {{nullptr, nullptr}, {"", nullptr}, {missingDir.c_str(), missingDir.c_str()}};
    for (const auto& c : cases) {
        LONG kind = -1;
        char read[TELMARIN_CAPTURE_PATH_SIZE];
        memset(read, 0xcc, sizeof(read));
        EXPECT_EQ(S_FALSE, m_settings->SetCapture(TELMARIN_CAPTURE_WAV, c.path));
        EXPECT_EQ(S_OK, m_settings->GetCapture(&kind, read));
        EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);
        if (c.stored)
            EXPECT_STREQ(c.stored, read);
        else
            EXPECT_EQ(static_cast<char>(0xcc), read[0]);
    }
}

// --- Balance through a graph ---

class BalanceInGraph : public TelmarinTest {};

TEST_F(BalanceInGraph, ReachesTheGraphsBasicAudioInHundredthsOfADecibel) {
    peers::FakeGraph graph(false, true);
    ASSERT_EQ(S_OK, graph.AddFilter(m_filter.Get(), L"Telmarin"));

    // Products beyond 32 bits wrap as the 32-bit multiplication does.
    const struct {
        // The graph receives the balance times 100: 37 becomes 3700. For 21474837 the product is
        // 2147483700, above the LONG maximum of 2147483647; taking off 2^32 leaves the expected
        // -2147483596, while the getter still returns 21474837.
        LONG balance;
        long passed;
    } cases[] = {{-100, -10000}, {100, 10000}, {0, 0}, {37, 3700}, {-20001, -2000100},
                 {21474837, static_cast<long>(-2147483596)}};
    for (const auto& c : cases) {
        EXPECT_EQ(S_OK, m_settings->SetBalance(c.balance));
        // An ASSERT, because back() on an empty container is undefined.
        ASSERT_FALSE(graph.Balances().empty());
        EXPECT_EQ(c.passed, graph.Balances().back());
        LONG read = 0;
        EXPECT_EQ(S_OK, m_settings->GetBalance(&read));
        EXPECT_EQ(c.balance, read);
    }
    // Six cases, six recorded values: each SetBalance calls the graph exactly once, and adding the
    // filter to the graph sets no balance.
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), graph.Balances().size());

    graph.Clear();
    EXPECT_EQ(1, graph.Refs());  // every reference the filter took is back
}

TEST_F(BalanceInGraph, AGraphWithoutBasicAudioOnlyStoresTheValue) {
    peers::FakeGraph graph(false, false);
    ASSERT_EQ(S_OK, graph.AddFilter(m_filter.Get(), L"Telmarin"));
    EXPECT_EQ(S_OK, m_settings->SetBalance(-100));
    LONG read = 0;
    EXPECT_EQ(S_OK, m_settings->GetBalance(&read));
    EXPECT_EQ(-100, read);
    // Looking for an interface that the graph does not have must not leave a reference behind
    // either.
    graph.Clear();
    EXPECT_EQ(1, graph.Refs());
}

TEST_F(BalanceInGraph, TheGraphIsCalledWithoutTheSettingsLockHeld) {
    peers::FakeGraph graph(false, true);
    ASSERT_EQ(S_OK, graph.AddFilter(m_filter.Get(), L"Telmarin"));
    // GetAudioDelay takes the settings lock: from another thread it only
    // finishes if put_Balance's caller does not hold it.
    bool lockFree = false;
    ISoundtrans* settings = m_settings.Get();
    // This hook runs inside SetBalance, when the graph is called. The probe needs another thread
    // because a lock may let its owner enter again, so a call from this thread could succeed with
    // the lock held.
    graph.OnCall = [&lockFree, settings] {
        // The probe may outlive this frame if it gets stuck: it owns its output.
        auto delay = std::make_shared<LONGLONG>();
        lockFree = peers::FinishesWithin(5000, [settings, delay] { settings->GetAudioDelay(delay.get()); });
    };
    EXPECT_EQ(S_OK, m_settings->SetBalance(-30));
    // Stays false when the probe runs out of time, and also when the graph was never called.
    EXPECT_TRUE(lockFree);
    // graph is declared before lockFree and so outlives it; the hook, which refers to lockFree, is
    // dropped while both still exist.
    graph.OnCall = nullptr;
    graph.Clear();
}

TEST_F(BalanceInGraph, ReachesTheDirectSoundRenderer) {
    support::ComPtr<IGraphBuilder> graph;
    support::ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     &graph));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     &renderer));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"Renderer"));
    ASSERT_EQ(S_OK, graph->AddFilter(m_filter.Get(), L"Telmarin"));

    // The balance is read at both ends, from the graph's IBasicAudio and from the renderer's own,
    // to show that the value travelled the whole way.
    support::ComPtr<IBasicAudio> graphAudio;
    support::ComPtr<IBasicAudio> rendererAudio;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IBasicAudio, &graphAudio));
    ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IBasicAudio, &rendererAudio));

    for (LONG balance : {-100L, 100L, 25L, 0L}) {
        EXPECT_EQ(S_OK, m_settings->SetBalance(balance));
        // No case gives 1, so a get_Balance that wrote nothing would be noticed.
        long read = 1;
        EXPECT_EQ(S_OK, graphAudio->get_Balance(&read));
        EXPECT_EQ(balance * 100, read);
        read = 1;
        EXPECT_EQ(S_OK, rendererAudio->get_Balance(&read));
        EXPECT_EQ(balance * 100, read);
    }

    // Refused by the renderer (beyond ±100 dB): still S_OK, and stored.
    EXPECT_EQ(S_OK, m_settings->SetBalance(-200));
    LONG stored = 0;
    EXPECT_EQ(S_OK, m_settings->GetBalance(&stored));
    EXPECT_EQ(-200, stored);
    long read = 1;
    EXPECT_EQ(S_OK, graphAudio->get_Balance(&read));
    EXPECT_EQ(0, read);

    // Interfaces of the renderer and the graph go first, so that the last Reset can report 0:
    // nobody, the filter included, still holds the graph.
    rendererAudio.Reset();
    graphAudio.Reset();
    renderer.Reset();
    EXPECT_EQ(0u, graph.Reset());
}

// The filter between a source of ours and the DirectSound Renderer, with
// audio playing while the balance changes.
TEST_F(BalanceInGraph, ReachesThePlayingDirectSoundRenderer) {
    peers::StreamSelectFilter source({}, true);
    peers::SplitterGraph g;
    // A fatal assertion only leaves the function it is in, so a failure inside Build has to be
    // turned into one here to stop the test.
    ASSERT_NO_FATAL_FAILURE(g.Build(source, L"Source", m_filter.Get(), CLSID_DSoundRender, false));
    support::ComPtr<IBasicAudio> audio;
    ASSERT_EQ(S_OK, g.graph->QueryInterface(IID_IBasicAudio, &audio));
    // Run may answer S_FALSE while the graph is still changing state, so any success code is
    // accepted.
    ASSERT_HRESULT_SUCCEEDED(g.control->Run());
    // Waits for ten deliveries so that the balance changes meet a stream in motion, not one that
    // is just starting.
    ASSERT_TRUE(peers::WaitUntil(10000, [&] { return source.Delivered() >= 10; }));

    for (LONG balance : {-100L, 40L}) {
        EXPECT_EQ(S_OK, m_settings->SetBalance(balance));
        long read = 1;
        EXPECT_EQ(S_OK, audio->get_Balance(&read));
        EXPECT_EQ(balance * 100, read);
    }

    EXPECT_EQ(S_OK, g.control->Stop());
    audio.Reset();
    // source is a local object, so the graph has to give up its references before the scope ends;
    // the count of 1 shows that it has.
    g.Release();
    EXPECT_EQ(1, source.Refs());
}

// The filter graph manager offers IBasicAudio even with no renderer behind it, so this differs
// from a graph that lacks the interface. SetBalance has to answer S_OK and keep the value in both
// situations.
TEST_F(BalanceInGraph, AGraphWithoutAnAudioRendererAnswersSOk) {
    support::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     &graph));
    ASSERT_EQ(S_OK, graph->AddFilter(m_filter.Get(), L"Telmarin"));
    EXPECT_EQ(S_OK, m_settings->SetBalance(-100));
    LONG read = 0;
    EXPECT_EQ(S_OK, m_settings->GetBalance(&read));
    EXPECT_EQ(-100, read);
    EXPECT_EQ(0u, graph.Reset());
}

}  // namespace
