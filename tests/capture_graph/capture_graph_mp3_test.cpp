// An MP3 capture by the registered filter in a real Wine graph, through the
// real lame_enc.dll beside the tests. The file lands in TELMARIN_MP3_OUT with
// a note of what it should decode to; check_mp3.py decodes it.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graph_support.h"
#include "support/peers/pins.h"
#include "support/peers/sink_graph.h"
#include "support/wavfile.h"

using namespace capture_graph;

namespace {

std::string OutDir() {
    char buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("TELMARIN_MP3_OUT", buffer, sizeof buffer);
    // The call returns 0 for an unset variable and the needed size, terminator included, when the
    // buffer is too small: a value of 260 characters gives 261 and so counts as unset.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

TEST(Mp3Graph, CaptureDecodesToTheProcessedTone) {
    const std::string out = OutDir();
    ASSERT_FALSE(out.empty()) << "TELMARIN_MP3_OUT names the folder for the MP3 file";
    const std::string path = out + "\\graph-boosted-44100.mp3";
    const std::string note = out + "\\graph-boosted-44100.expect";
    // Old results go first, so a run that stops early cannot leave a previous pair to be decoded.
    std::remove(path.c_str());
    std::remove(note.c_str());

    // Declared first to be destroyed last, after the graph has released its interfaces.
    ComScope com;
    support::TempDir temp;
    const std::wstring wav = temp.Path(L"tone.wav");
    const int frames = 44100 * 2;
    support::ToneSpec tones;
    tones.round = true;
    tones.hz = {1000, 2500};
    tones.amplitudes = {0.2, 0.1};
    ASSERT_TRUE(support::WriteWav(wav, peers::WaveBytes(WAVE_FORMAT_PCM, 2, 44100, 16), support::Tones(tones, frames)));
    peers::SinkGraph chain;
    // A fatal failure inside Build only returns from Build; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(chain.Build(wav));
    Graph& g = chain.g;
    ISoundtrans* settings = chain.settings.Get();
    ASSERT_EQ(S_OK, settings->SetVolumeBoost(20));  // twice as loud in the file
    ASSERT_EQ(S_OK, settings->SetCapture(TELMARIN_CAPTURE_MP3, path.c_str()))
        << "lame_enc.dll must lie beside the tests (scripts/build-lame.sh)";
    LONG kind = 0;
    ASSERT_EQ(S_OK, settings->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_MP3, kind);
    ASSERT_EQ(S_OK, g.RunToEnd(kEndTimeoutMs));
    ASSERT_EQ(S_OK, g.Stop());
    // Nothing here stopped the capture by a call, so it must have ended with the stream.
    ASSERT_EQ(S_OK, settings->GetCapture(&kind, nullptr));
    EXPECT_EQ(TELMARIN_CAPTURE_NONE, kind);

    const std::vector<uint8_t> mp3 = ReadFile(path);
    // Must stay fatal and come first, since the slice below needs at least 417 bytes.
    ASSERT_GT(mp3.size(), 30000u);
    const std::string head(mp3.begin(), mp3.begin() + 417);
    // An MPEG audio frame starts with this sync byte, so no other tag may precede it.
    EXPECT_EQ(0xFF, mp3[0]);
    EXPECT_TRUE(head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos)
        << "the library's info tag leads the file";
    EXPECT_NE(std::string::npos, head.find("LAME"));
    // The amplitudes are the source's after the boost: 0.2 becomes 0.4 on the left, 0.1 becomes
    // 0.2 on the right. The frame count is the input's, 88200.
    std::ofstream(note) << "rate 44100\nframes " << frames << "\nleft 1000 0.4\nright 2500 0.2\n";

}
