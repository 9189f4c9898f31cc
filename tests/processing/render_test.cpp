// telmarin-render driven in-process: what it writes, that it runs the pass
// buffer after buffer, and how it refuses bad input without leaving files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "render.h"
#include "wav_file.h"
#include "processing/processing.h"
#include "support/bytes.h"
#include "support/wav.h"

namespace telmarin {
namespace {

using namespace support;
namespace fs = std::filesystem;

// Drives the renderer through RenderMain, as its command line would, and judges it by exit code,
// error text, output bytes and the files left in a directory of the test's own. A test usually
// writes its input there with WriteFileBytes, calls Run, then fetches the result with Read and the
// leftovers with Listing. Run empties both text streams first, so out_ and err_ describe the
// latest run alone. Expected audio comes from the input itself where the settings change nothing,
// or from PassByBuffers, which calls ProcessingPass directly on the same data.
long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class RenderTest : public ::testing::Test {
protected:
    // The directory is named after the running test, so tests with different names do not meet. It
    // is removed before it is created because an aborted run may have left files, which would
    // upset the Listing checks; removing a directory that is not there is no error.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("telmarin-render-") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // GoogleTest calls this after a failed ASSERT too, so a failing case still clears its
    // directory.
    void TearDown() override { fs::remove_all(dir_); }

    // Names go in and come out as UTF-8 whatever the platform's narrow encoding is. A plain
    // fs::path(name) on Windows would read the bytes in the active code page and spoil the Chinese
    // names below.
    std::string Path(const std::string& name) const { return (dir_ / fs::u8path(name)).u8string(); }

    // Returns the exit code and leaves the messages in out_ and err_. Without the two resets, text
    // from an earlier case in a loop would remain, and the checks for exactly one line would fail.
    int Run(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        return render::RenderMain(args, out_, err_);
    }

    // A file that cannot be opened reads as empty, the same as a file of no bytes. Comparing the
    // result with a complete WAV therefore also fails when the output is missing.
    std::vector<uint8_t> Read(const std::string& path) {
        std::vector<uint8_t> bytes;
        std::FILE* f = render::OpenFile(path, "rb");
        if (!f) return bytes;
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        return bytes;
    }

    // Sorted because directory_iterator promises no order; callers compare against lists in
    // alphabetical order. A temporary file left behind by the renderer would show up here as an
    // extra name.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

TEST_F(RenderTest, WithDefaultSettingsEveryFormatComesOutUnchanged) {
    // extraBytes makes the data end inside a frame: 24-bit stereo has 6-byte frames, so 5 extra
    // bytes are one short of a whole one. Such a tail must come out as well.
    struct Case {
        WavSpec spec;
        uint32_t extraBytes;
    } cases[] = {
        {{1, 1, 8000, 8}, 0},       {{1, 2, 44100, 16}, 0},        {{1, 6, 48000, 24}, 0},
        {{1, 8, 96000, 32}, 0},     {{3, 2, 44100, 32}, 0},        {{0xFFFE, 2, 48000, 32, true}, 0},
        {{0xFFFE, 6, 48000, 24}, 0}, {{1, 10, 44100, 16}, 0},      {{1, 2, 44100, 24}, 5},
        {{1, 3, 22050, 16}, 1},
    };
    for (const Case& c : cases) {
        const auto wav = WavBytes(FmtChunk(c.spec), Sweep(c.spec, 3000, 1, c.extraBytes));
        ASSERT_TRUE(WriteFileBytes(Path("in.wav"), wav));
        ASSERT_EQ(Run({Path("in.wav"), Path("out.wav")}), 0) << err_.str();
        // The whole file is compared, headers included, so the fmt chunk has to be reproduced byte
        // for byte and not merely describe the same format.
        EXPECT_EQ(Read(Path("out.wav")), wav) << c.spec.bits << " bits, " << c.spec.channels << " channels";
        EXPECT_TRUE(err_.str().empty());
    }
}

TEST_F(RenderTest, OtherChunksAreDroppedAndTheFormatKept) {
    const WavSpec spec{1, 2, 32000, 16};
    const auto data = Sweep(spec, 100, 2);
    // The third argument adds material beyond fmt and data to the input. The expected file is
    // built without it, so equality shows that it is gone and that the sizes in the headers were
    // worked out afresh.
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(spec), data, {'I', 'N', 'F', 'O', 'x'})));
    ASSERT_EQ(Run({Path("in.wav"), Path("out.wav")}), 0) << err_.str();
    EXPECT_EQ(Read(Path("out.wav")), WavBytes(FmtChunk(spec), data));
}

// What the pass makes of data cut into buffers of bufferFrames.
std::vector<uint8_t> PassByBuffers(const WavSpec& spec, std::vector<uint8_t> data, uint32_t bufferFrames,
                                   int32_t mode, int32_t boost, const int32_t* gains) {
    // One state serves all buffers, so what the pass carries over from one call to the next is
    // kept. A fresh state per buffer would restart it at each boundary and no longer model a
    // continuous stream.
    auto state = std::make_unique<ProcessingState>();
    const auto fmt = FmtChunk(spec);
    // The copy stops at whichever is shorter, the chunk or the state's field, so it neither reads
    // past fmt nor writes past InputFormat.
    std::memcpy(state->InputFormat, fmt.data(), std::min<size_t>(fmt.size(), kInputFormatSize));
    state->ChannelMode = mode;
    state->VolumeBoost = boost;
    state->EqEnabled = gains != nullptr;
    EqDesign(state->Eq, spec.rate, gains);
    // The step is in bytes and a whole number of frames. For 77 frames of 24-bit audio in six
    // channels it is 77 * 3 * 6 = 1386.
    const size_t step = size_t(bufferFrames) * (spec.bits / 8) * spec.channels;
    std::vector<uint8_t> out(data.size());
    for (size_t at = 0; at < data.size(); at += step) {
        // The last buffer takes what is left, partial frame included. With a step of 1386 and
        // 45004 bytes of data, 32 full buffers cover 44352 and the last gets 652: 36 frames and 4
        // bytes.
        const uint32_t n = uint32_t(std::min(step, data.size() - at));
        ProcessingPass(*state, &out[at], &data[at], n);
    }
    return out;
}

TEST_F(RenderTest, RunsThePassBufferAfterBuffer) {
    // These are the gains that --preset 0 has to select, and custom repeats the numbers spelled
    // out in the --eq options below. A change to the preset or to one of those option strings must
    // be made here too.
    const int32_t rock[kEqBands] = {107, 93, 86, 79, 107, 107, 100, 100, 71, 71};
    const int32_t custom[kEqBands] = {200, 0, 150, 50, 120, 80, 190, 10, 170, 30};
    struct Case {
        WavSpec spec;
        std::vector<std::string> options;
        uint32_t bufferFrames;
        // Where a case leaves an option out, these fields hold the default it implies: mode 3,
        // boost 10 and 1024 frames per buffer. The table thus pins the defaults along with the
        // parsing of both "--name value" and "--name=value".
        int32_t mode, boost;
        const int32_t* gains;
    } cases[] = {
        {{1, 2, 44100, 16}, {"--preset", "0", "--boost", "20"}, 1024, 3, 20, rock},
        {{1, 2, 8000, 16}, {"--eq=200,0,150,50,120,80,190,10,170,30"}, 1024, 3, 10, custom},
        {{1, 6, 48000, 24}, {"--channel-mode", "0", "--eq", "200,0,150,50,120,80,190,10,170,30",
                             "--buffer-frames", "77"}, 77, 0, 10, custom},
        {{1, 8, 32000, 32}, {"--boost", "30", "--preset=0", "--channel-mode=5"}, 1024, 5, 30, rock},
        {{3, 2, 96000, 32}, {"--boost", "20", "--eq", "200,0,150,50,120,80,190,10,170,30",
                             "--buffer-frames", "1"}, 1, 3, 20, custom},
        {{0xFFFE, 10, 38000, 32, true}, {"--preset", "0", "--buffer-frames", "500"}, 500, 3, 10, rock},
        {{1, 1, 11025, 8}, {"--boost", "50", "--channel-mode", "2", "--preset", "0"}, 1024, 2, 50, rock},
    };
    for (const Case& c : cases) {
        // For 16-bit stereo the last argument is 3, so the data ends with one whole left sample
        // and a single byte of the right one.
        const auto data = Sweep(c.spec, 2500, 3, c.spec.bits / 8 + 1);  // ends in a partial frame
        ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(c.spec), data)));
        std::vector<std::string> args = c.options;
        args.push_back(Path("in.wav"));
        args.push_back(Path("out.wav"));
        ASSERT_EQ(Run(args), 0) << err_.str();
        const auto expected = PassByBuffers(c.spec, data, c.bufferFrames, c.mode, c.boost, c.gains);
        EXPECT_EQ(Read(Path("out.wav")), WavBytes(FmtChunk(c.spec), expected))
            << c.options[0] << " " << c.spec.bits << " bits";
        // Guards against an empty success: if the settings had no effect, output and expectation
        // could agree although the options were ignored.
        EXPECT_NE(expected, data) << "the case changes the audio";
    }
}

TEST_F(RenderTest, BufferSizeDoesNotChangeTheResult) {
    const WavSpec spec{1, 2, 44100, 16};
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(spec), Sweep(spec, 5000, 4, 2))));
    std::vector<uint8_t> first;
    // With 5000 frames, 7 per buffer leaves a last buffer of 2 frames, 1024 leaves 904, and
    // 1000000 takes the file in one go. The 2 extra bytes add half a frame to the end in each
    // case.
    for (const char* frames : {"1", "7", "1024", "4096", "1000000"}) {
        ASSERT_EQ(Run({"--preset", "4", "--boost", "20", "--buffer-frames", frames, Path("in.wav"),
                       Path("out.wav")}), 0)
            << err_.str();
        const auto out = Read(Path("out.wav"));
        // The run with one frame per buffer sets the reference for the others. This test asks only
        // for agreement between sizes; the values themselves are checked against ProcessingPass in
        // the test above.
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << frames << " frames";
    }
}

TEST_F(RenderTest, NamesOutsideAsciiWork) {
    const WavSpec spec{1, 2, 44100, 16};
    const auto wav = WavBytes(FmtChunk(spec), Sweep(spec, 100, 5));
    ASSERT_TRUE(WriteFileBytes(Path("音乐.wav"), wav));
    // The output name also holds a space, which has to survive as part of one argument. The
    // settings are the defaults, so the result must equal the input.
    ASSERT_EQ(Run({Path("音乐.wav"), Path("摇滚 输出.wav")}), 0) << err_.str();
    EXPECT_EQ(Read(Path("摇滚 输出.wav")), wav);
}

TEST_F(RenderTest, AnExistingOutputIsReplacedOnSuccessAndKeptOnFailure) {
    const WavSpec spec{1, 2, 44100, 16};
    const auto wav = WavBytes(FmtChunk(spec), Sweep(spec, 100, 6));
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), wav));
    // Three bytes of old content stand in the way. The comparison after the run shows that they
    // were replaced as a whole, with nothing kept or appended.
    ASSERT_TRUE(WriteFileBytes(Path("out.wav"), {1, 2, 3}));
    ASSERT_EQ(Run({Path("in.wav"), Path("out.wav")}), 0) << err_.str();
    EXPECT_EQ(Read(Path("out.wav")), wav);

    // Only the four letters of the RIFF mark, so the run fails on its input. The good output of
    // the previous run must survive that, which rules out truncating the target before the input
    // has been accepted.
    ASSERT_TRUE(WriteFileBytes(Path("bad.wav"), {'R', 'I', 'F', 'F'}));
    EXPECT_NE(Run({Path("bad.wav"), Path("out.wav")}), 0);
    EXPECT_EQ(Read(Path("out.wav")), wav);
    // Covers both runs at once: neither the successful one nor the failed one may leave a
    // temporary file beside the output.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.wav", "in.wav", "out.wav"}));
}

#ifndef _WIN32
// A pipe (like /dev/null, a device) cannot be replaced by a rename: it is
// written in place and stays what it was.
TEST_F(RenderTest, APipeAsOutputIsWrittenInPlaceAndStaysAPipe) {
    // 2000 frames of 4 bytes make 8000 bytes of audio. Run returns before the test reads anything,
    // so a file larger than the pipe's buffer would block the writer forever; keep that in mind
    // before raising the count.
    const WavSpec spec{1, 2, 44100, 16};
    const auto wav = WavBytes(FmtChunk(spec), Sweep(spec, 2000, 7));
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), wav));
    const std::string pipe = Path("out.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reading end is open first, so opening the writing end never waits;
    // the whole file fits in the pipe's buffer, so nothing waits for a reader.
    const int readEnd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const int rc = Run({Path("in.wav"), pipe});
    std::vector<uint8_t> received;
    uint8_t buf[4096];
    // Once the writer has closed its end, read returns 0 after the last byte and the loop stops.
    // If a writer were still open, the non-blocking read would give -1 and also end it.
    for (ssize_t n; (n = read(readEnd, buf, sizeof buf)) > 0;) received.insert(received.end(), buf, buf + n);
    close(readEnd);
    // Checked only now, so that a failed run does not return from the test with the descriptor
    // still open.
    ASSERT_EQ(rc, 0) << err_.str();
    EXPECT_EQ(received, wav);
    struct stat st;
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    // Equal bytes alone would not prove this: a rename over the pipe would leave a regular file
    // under the same name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.pipe"}));
}
#endif

TEST_F(RenderTest, BadInputGivesOneLineNamingTheProblemAndNoOutput) {
    const WavSpec good{1, 2, 44100, 16};
    const auto goodFmt = FmtChunk(good);
    const auto data = Sweep(good, 50, 7);
    // Edits a copy of a valid fmt body, so each case has one defect and goodFmt stays intact.
    // Indexes count from the start of the body: 0 is the format tag, 2 the channels, 4 the rate,
    // 12 the block align and 14 the bits per sample, all little-endian.
    auto withFmt = [&](auto edit) {
        auto fmt = goodFmt;
        edit(fmt);
        return WavBytes(fmt, data);
    };
    // Cuts bytes off the end while the headers keep the old sizes. Cutting 3 leaves 197 of the 200
    // data bytes announced.
    auto truncated = [&](size_t cut) {
        auto wav = WavBytes(goodFmt, data);
        wav.resize(wav.size() - cut);
        return wav;
    };
    WavSpec ext{0xFFFE, 2, 44100, 32};
    auto extFmt = FmtChunk(ext);
    // Byte 24 is where the sub-format identifier starts: 16 bytes of common fields, then extension
    // size, valid bits and channel mask take 2 + 2 + 4.
    extFmt[24] = 0x55;  // an unknown sub-format
    auto noData = WavBytes(goodFmt, data);
    // Steps over the 12-byte RIFF header, the 8-byte fmt chunk header and the fmt body to reach
    // the name of the data chunk. Its size stays valid, so the renderer can walk past it as an
    // unknown chunk and then find no data.
    std::memcpy(&noData[12 + 8 + goodFmt.size()], "junk", 4);

    // Edits that would upset a second check adjust it as well, so the intended message is the one
    // that appears. Zero channels comes with block align 0, and 64-bit float stereo with 16, since
    // 2 * 8 = 16.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* expected;
    } cases[] = {
        {"empty file", {}, "not a WAV file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "not a WAV file"},
        {"RIFF of another kind", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a WAV file"},
        {"no fmt chunk", {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0},
         "no fmt chunk"},
        {"truncated data", truncated(3), "truncated data chunk"},
        {"truncated chunk header", [&] { auto w = WavBytes(goodFmt, data); w.push_back('L'); w.push_back('I'); return w; }(),
         "truncated chunk header"},
        {"no data chunk", noData, "no data chunk"},
        {"short fmt", withFmt([](std::vector<uint8_t>& f) { f.resize(14); }), "fmt chunk too short"},
        {"zero channels", withFmt([](std::vector<uint8_t>& f) { f[2] = 0; f[12] = 0; }), "zero channels"},
        {"12-bit", withFmt([](std::vector<uint8_t>& f) { f[14] = 12; }), "unsupported sample width: 12-bit"},
        {"64-bit float", withFmt([](std::vector<uint8_t>& f) { f[0] = 3; f[14] = 64; f[12] = 16; }),
         "unsupported sample width: 64-bit float"},
        {"16-bit float", withFmt([](std::vector<uint8_t>& f) { f[0] = 3; }), "unsupported sample width: 16-bit float"},
        {"compressed", withFmt([](std::vector<uint8_t>& f) { f[0] = 0x55; }), "unsupported format tag 0x0055"},
        {"AC-3 over S/PDIF", withFmt([](std::vector<uint8_t>& f) { f[0] = 0x92; }), "unsupported format tag 0x0092"},
        {"unknown sub-format", WavBytes(extFmt, data), "unsupported extensible sub-format"},
        {"short extensible", withFmt([](std::vector<uint8_t>& f) { f[0] = 0xFE; f[1] = 0xFF; }),
         "extensible fmt chunk too short"},
        {"wrong block align", withFmt([](std::vector<uint8_t>& f) { f[12] = 6; }), "block align 6 does not match"},
        {"zero rate", withFmt([](std::vector<uint8_t>& f) { std::memset(&f[4], 0, 4); }), "zero sample rate"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(Path("in.wav"), c.file));
        EXPECT_EQ(Run({"--preset", "3", Path("in.wav"), Path("out.wav")}), render::kExitFailed) << c.what;
        const std::string e = err_.str();
        EXPECT_NE(e.find(c.expected), std::string::npos) << c.what << ": " << e;
        // A position of 0 means that the message begins with the program's name, not just that it
        // contains it.
        EXPECT_EQ(e.find("telmarin-render: "), 0u) << e;
        EXPECT_EQ(Lines(e), 1) << e;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav"})) << c.what;
    }
}

TEST_F(RenderTest, MissingInputAndUnwritableOutput) {
    EXPECT_EQ(Run({Path("absent.wav"), Path("out.wav")}), render::kExitFailed);
    EXPECT_NE(err_.str().find("cannot open"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("absent.wav"), std::string::npos) << err_.str();

    const WavSpec spec{1, 2, 44100, 16};
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(spec), Sweep(spec, 10, 8))));
    // The missing directory must be reported, not created; the listing at the end would show it.
    EXPECT_EQ(Run({Path("in.wav"), Path("no such dir/out.wav")}), render::kExitFailed);
    EXPECT_NE(err_.str().find("cannot create"), std::string::npos) << err_.str();
    EXPECT_EQ(Lines(err_.str()), 1);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav"}));
}

TEST_F(RenderTest, CommandLineMistakesAreUsageErrors) {
    const WavSpec spec{1, 2, 44100, 16};
    // The input is valid, so a refusal in the table can come only from the arguments.
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(spec), Sweep(spec, 10, 9))));
    const std::string in = Path("in.wav"), out = Path("out.wav");
    // Several cases sit just past a limit: 3000000000 does not fit in 32 signed bits, -241 and 121
    // lie one step outside the preamp range, and the list ending in a comma has ten fields of
    // which the last is empty.
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{}, "expected IN.wav and OUT.wav"},
        {{in}, "expected IN.wav and OUT.wav"},
        {{in, out, out}, "expected IN.wav and OUT.wav"},
        {{"--eq", "1,2,3", in, out}, "--eq wants ten"},
        {{"--eq", "1,2,3,4,5,6,7,8,9,10,11", in, out}, "--eq wants ten"},
        {{"--eq", "1,2,3,4,5,6,7,8,9,", in, out}, "--eq wants ten"},
        {{"--eq", "1,2,3,4,5,6,7,8,9,x", in, out}, "--eq wants ten"},
        {{"--preset", "20", in, out}, "--preset wants an index"},
        {{"--preset", "-1", in, out}, "--preset wants an index"},
        {{"--preset", "2", "--eq", "1,2,3,4,5,6,7,8,9,10", in, out}, "exclude each other"},
        {{"--boost", "ten", in, out}, "--boost wants an integer"},
        {{"--boost", "3000000000", in, out}, "--boost wants an integer"},
        {{"--channel-mode", "", in, out}, "--channel-mode wants an integer"},
        {{"--buffer-frames", "0", in, out}, "--buffer-frames wants a positive integer"},
        {{in, out, "--buffer-frames"}, "--buffer-frames needs a value"},
        {{"--volume", "3", in, out}, "unknown option --volume"},
        {{"--preamp", "-241", in, out}, "--preamp wants tenths of a dB"},
        {{"--preamp", "121", in, out}, "--preamp wants tenths of a dB"},
        {{"--preamp", "loud", in, out}, "--preamp wants tenths of a dB"},
        {{"--limiter=1", in, out}, "--limiter takes no value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), render::kExitUsage) << c.expected;
        EXPECT_NE(err_.str().find(c.expected), std::string::npos) << err_.str();
        EXPECT_EQ(Lines(err_.str()), 1) << err_.str();
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav"}));
    }
    // Values outside the filter's ranges are taken as the filter takes them.
    EXPECT_EQ(Run({"--channel-mode", "-7", "--boost", "-30", "--eq", "-5,300,100,100,100,100,100,100,100,2000",
                   in, out}), 0)
        << err_.str();
    // -240 is accepted where -241 was refused above, which fixes the lower limit as inclusive.
    EXPECT_EQ(Run({"--preamp", "-240", "--auto-preamp", "--limiter", in, out}), 0) << err_.str();
    // 100000000 frames of 4 bytes are 400000000 bytes, far over 67108864. The exit code is that of
    // a failed run, not of bad usage, as the size in bytes depends on the frame size found in the
    // input.
    EXPECT_EQ(Run({"--buffer-frames", "100000000", in, out}), render::kExitFailed);
    EXPECT_NE(err_.str().find("over 64 MiB"), std::string::npos) << err_.str();
}

// The headroom options act in the pass: --preamp -60 halves a tone, and
// --limiter keeps a boost that clips without it off the 16-bit limit.
TEST_F(RenderTest, HeadroomOptionsActOnTheAudio) {
    const WavSpec spec{1, 2, 48000, 16};
    std::vector<uint8_t> data;
    // A 1 kHz tone at 48 kHz repeats after 48 samples, so sample 12 falls on the crest and is
    // exactly 8192. The 4800 frames last 100 ms.
    for (uint32_t n = 0; n < 4800; ++n) {
        const int32_t v = int32_t(std::lround(8192 * std::sin(2 * 3.141592653589793 * 1000 * n / 48000.0)));
        Append16(data, uint32_t(v));
        Append16(data, uint32_t(v));
    }
    ASSERT_TRUE(WriteFileBytes(Path("in.wav"), WavBytes(FmtChunk(spec), data)));
    auto peak = [&](std::vector<std::string> options) {
        options.push_back(Path("in.wav"));
        options.push_back(Path("out.wav"));
        EXPECT_EQ(Run(options), 0) << err_.str();
        const std::vector<uint8_t> out = Read(Path("out.wav"));
        int32_t top = 0;
        // The data chunk comes last and keeps its length, so the difference of the sizes is the
        // length of the headers. Samples of both channels are then scanned alike.
        for (size_t i = out.size() - data.size(); i + 1 < out.size(); i += 2)
            top = std::max<int32_t>(top, std::abs(int16_t(uint16_t(out[i] | (out[i + 1] << 8)))));
        return top;
    };
    EXPECT_EQ(peak({}), 8192);
    // The option counts tenths of a dB: -60 is -6 dB, a factor of 10^(-6/20) = 0.501187, which
    // gives about 4105.7. The tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(peak({"--preamp", "-60"}), 8192 * 0.501187, 1.0);
    // Boost counts tenths, so 50 means five times: 8192 * 5 = 40960, which the boost stage holds
    // at its 16-bit ceiling of 32760.
    EXPECT_EQ(peak({"--boost", "50"}), 32760) << "clipped";
    const int32_t limited = peak({"--boost", "50", "--limiter"});
    // The two bounds work together. Staying below 32760 shows that the peak was not clipped, and
    // staying above 32000 that the limiter did not simply turn the sound far down.
    EXPECT_LT(limited, 32760);
    EXPECT_GT(limited, 32000);
}

TEST_F(RenderTest, HelpDocumentsEveryOption) {
    EXPECT_EQ(Run({"--help"}), 0);
    for (const char* option : {"--channel-mode", "--boost", "--eq", "--preset", "--buffer-frames", "--help",
                               "--preamp", "--auto-preamp", "--limiter", "IN.wav", "OUT.wav"})
        EXPECT_NE(out_.str().find(option), std::string::npos) << option;
    // Help that was asked for belongs on the normal output; the error stream is kept for mistakes.
    EXPECT_TRUE(err_.str().empty());
}

}  // namespace
}  // namespace telmarin
