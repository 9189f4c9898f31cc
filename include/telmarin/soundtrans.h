// Telmarin audio effect filter: the public interface for hosts.
//
// A host creates the filter with CoCreateInstance(CLSID_Telmarin), adds it to
// its graph between the audio decoder and the audio renderer, and controls it
// through ISoundtrans (QueryInterface with IID_ISoundtrans). This header is all
// a host needs; it declares the class identifiers and the interface.
//
// Thread rules: every method may be called from any thread, while the graph
// runs or not. Setters take the filter's settings lock, which the streaming
// thread holds while it processes one buffer, so a setter may wait for the
// buffer in progress; the new value applies from the next buffer. Getters of
// one byte or one 32-bit value never wait. SetBalance and SelectAudioStream
// call other filters of the graph with no lock of the filter held, so those
// filters may wait for the stream. A filter object starts from the defaults
// listed below, or from the settings saved with ITelmarinAdvanced (at the
// end of this header).
//
// Units: boost in tenths (10 = 1.0x), times in 100-ns units, equalizer gains
// in steps of 0.12 dB around 100 (0 = -12 dB, 200 = +12 dB), balance in dB.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {13BE6082-4F8B-4F28-A735-33878736E5C2}  the filter, registered as "Telmarin"
DEFINE_GUID(CLSID_Telmarin, 0x13be6082, 0x4f8b, 0x4f28, 0xa7, 0x35, 0x33, 0x87, 0x87, 0x36, 0xe5, 0xc2);
// {730CDCC9-BD72-4735-AB76-BE0B742CBFE7}  its property page
DEFINE_GUID(CLSID_TelmarinPropertyPage, 0x730cdcc9, 0xbd72, 0x4735, 0xab, 0x76, 0xbe, 0x0b, 0x74, 0x2c, 0xbf, 0xe7);
// {8F188385-8B8F-4B60-A254-B9D1FAE3E080}  ISoundtrans; frozen: never change its methods
DEFINE_GUID(IID_ISoundtrans, 0x8f188385, 0x8b8f, 0x4b60, 0xa2, 0x54, 0xb9, 0xd1, 0xfa, 0xe3, 0xe0, 0x80);

// Channel modes for SetChannelMode; other values route nothing. The numbers
// are what built hosts pass and what saved settings hold: renumbering one
// changes what every existing host and saved default means by it.
enum TelmarinChannelMode {
    TELMARIN_CHANNEL_MIX = 0,          // left and right both become their average
    TELMARIN_CHANNEL_LEFT = 1,         // right silenced
    TELMARIN_CHANNEL_RIGHT = 2,        // left silenced (mono input: silence)
    TELMARIN_CHANNEL_STEREO = 3,       // unchanged (default)
    TELMARIN_CHANNEL_LEFT_TO_ALL = 4,  // left copied over right
    TELMARIN_CHANNEL_RIGHT_TO_ALL = 5  // right copied over left (mono input: silence)
};

// Capture kinds for SetCapture / GetCapture.
enum TelmarinCaptureKind {
    TELMARIN_CAPTURE_NONE = 0,
    TELMARIN_CAPTURE_WAV = 1,
    TELMARIN_CAPTURE_MP3 = 2   // any kind above 1 starts an MP3 capture
};

#define TELMARIN_CAPTURE_PATH_SIZE 260  // bytes, terminator included

#undef INTERFACE
#define INTERFACE ISoundtrans
// Every method returns S_OK unless stated; a null out pointer gives E_POINTER
// and changes nothing. No method checks its value against a range.
// The declaration order is the vtable built hosts call through (the slot
// numbers below, after IUnknown's three): moving, inserting or removing a
// method makes every existing host call the wrong one. Nothing changes here;
// new methods go into a new interface with its own IID.
DECLARE_INTERFACE_(ISoundtrans, IUnknown)
{
    // Slot 3. Channel routing of the two front channels (TelmarinChannelMode),
    // stored widened with its sign: 0xFF is stored as -1. Default 3.
    STDMETHOD(SetChannelMode)(THIS_ signed char mode) PURE;
    // Slot 4. The low byte of the stored channel mode.
    STDMETHOD(GetChannelMode)(THIS_ signed char *mode) PURE;
    // Slot 5. Non-zero: deliver silence instead of processed audio (nothing
    // is captured while muted). Default 0.
    STDMETHOD(SetMute)(THIS_ BYTE on) PURE;
    // Slot 6. The stored mute byte.
    STDMETHOD(GetMute)(THIS_ BYTE *on) PURE;
    // Slot 7. Offset in 100-ns units added to the start and stop time of every
    // sample that carries times. Default 0.
    STDMETHOD(SetAudioDelay)(THIS_ LONGLONG delay) PURE;
    // Slot 8. The stored delay, all 64 bits.
    STDMETHOD(GetAudioDelay)(THIS_ LONGLONG *delay) PURE;
    // Slot 9. Boost in tenths: samples times boost / 10 (15 = 1.5x), with
    // saturation. 10 or less: no boost. Default 10.
    STDMETHOD(SetVolumeBoost)(THIS_ LONG boost) PURE;
    // Slot 10. The stored boost.
    STDMETHOD(GetVolumeBoost)(THIS_ LONG *boost) PURE;
    // Slot 11. Ten gains, lowest band (31.25 Hz) first, 100 = flat. Only while
    // the equalizer is enabled: the gains are stored, the equalizer designed
    // for the current sample rate and its history cleared. While it is
    // disabled: E_FAIL and the old gains stay. Null gains: E_POINTER.
    STDMETHOD(SetEqualizerGains)(THIS_ const LONG *gains) PURE;
    // Slot 12. Copies the ten stored gains into gains[0..9].
    STDMETHOD(GetEqualizerGains)(THIS_ LONG *gains) PURE;
    // Slot 13. Switches the equalizer on (non-zero) or off; neither designs nor
    // clears anything, the stored gains stay. Default off.
    STDMETHOD(EnableEqualizer)(THIS_ BYTE on) PURE;
    // Slot 14. 1 while the equalizer is on, 0 while it is off.
    STDMETHOD(IsEqualizerEnabled)(THIS_ BYTE *on) PURE;
    // Slot 15. Left/right balance in dB (-100 silences the right channel, 100
    // the left). Stored, then passed times 100 (hundredths of a dB) to the
    // graph's IBasicAudio when the filter is in a graph; S_OK also without a
    // graph or renderer, and when the renderer refuses the value.
    STDMETHOD(SetBalance)(THIS_ LONG balance) PURE;
    // Slot 16. The stored balance.
    STDMETHOD(GetBalance)(THIS_ LONG *balance) PURE;
    // Slot 17. Enables audio stream `number` (counted from 1 among the audio
    // streams of each IAMStreamSelect filter in the graph, in index order;
    // video and subtitle streams take no number) in every such filter that
    // has it, and makes it the current stream. S_FALSE when the number is not
    // between 1 and the counted stream count, or is already the current
    // stream; nothing is called then. Does not count: until the streams were
    // counted (GetAudioStreamInfo, or the start of streaming) every number is
    // refused. S_OK even when no filter had a stream of that number.
    STDMETHOD(SelectAudioStream)(THIS_ LONG number) PURE;
    // Slot 18. The audio stream count and the current stream number (0: none
    // chosen yet). While the count is 0 the graph is walked again: the count
    // is that of the last filter in the graph's order that offers
    // IAMStreamSelect. Once non-zero it is kept until ResetAudioStreamInfo.
    // Both pointers are required.
    STDMETHOD(GetAudioStreamInfo)(THIS_ LONG *count, LONG *current) PURE;
    // Slot 19. kind <= 0 stops a capture (the path, or nothing, is stored);
    // kind 1 starts a WAV capture, kind > 1 an MP3 capture (needs
    // lame_enc.dll) into path, a narrow string in the ANSI code page of at
    // most 259 bytes. A running capture is finished first. S_FALSE when the
    // capture cannot start (null, empty, too long or unwritable path, no
    // encoder); a capture that cannot start creates or changes no file. An
    // MP3 capture mixes more than two channels down to stereo; a WAV capture
    // keeps them all. A capture ends when the graph stops.
    STDMETHOD(SetCapture)(THIS_ LONG kind, const char *path) PURE;
    // Slot 20. The capture kind running (0, 1, 2) and, when path is given
    // (room for TELMARIN_CAPTURE_PATH_SIZE bytes) and a path is stored, that
    // path; otherwise path is left untouched.
    STDMETHOD(GetCapture)(THIS_ LONG *kind, char *path) PURE;
    // Slot 21. Forgets the counted streams and the current stream, so that the
    // next GetAudioStreamInfo counts afresh (after another file was opened).
    STDMETHOD(ResetAudioStreamInfo)(THIS) PURE;
};
#undef INTERFACE

// ---------------------------------------------------------------------------
// ITelmarinAdvanced: headroom, MP3 quality, wide capture paths and saved
// settings. A second interface beside ISoundtrans (which stays as it is);
// QueryInterface the filter for IID_ITelmarinAdvanced.
//
// Thread rules as for ISoundtrans: any thread, graph running or not; setters
// take the settings lock and apply from the next buffer; the one-value
// getters never wait. Every method returns S_OK unless stated; a null pointer
// gives E_POINTER and changes nothing; a value outside the stated range gives
// E_INVALIDARG and changes nothing.
//
// Saved settings: SaveDefaults stores, per user under
// HKEY_CURRENT_USER\Software\Telmarin, the channel mode, boost, equalizer
// gains and switch, delay, balance and every setting of this interface. A
// filter object created afterwards (in any process of that user) starts from
// them; a value missing, of the wrong type or out of range is ignored on its
// own and that setting keeps its default. Without saved settings a new object
// starts from the defaults documented here and above. Mute and captures are
// never saved.
//
// A change of the pre-amp, the auto pre-amp or the limiter while audio flows
// moves over the same short transition as the ISoundtrans settings (8 ms; a
// change arriving during one waits for its end, and only the newest waits).
// ---------------------------------------------------------------------------

// {15FDFFB6-7C75-4F69-978F-3CF90D81F3BD}
DEFINE_GUID(IID_ITelmarinAdvanced, 0x15fdffb6, 0x7c75, 0x4f69, 0x97, 0x8f, 0x3c, 0xf9, 0x0d, 0x81, 0xf3, 0xbd);
// {930ACF51-2AFD-45E1-87F0-B82E4FEF28AA}  the second property page, "高级"
DEFINE_GUID(CLSID_TelmarinAdvancedPage, 0x930acf51, 0x2afd, 0x45e1, 0x87, 0xf0, 0xb8, 0x2e, 0x4f, 0xef, 0x28, 0xaa);

#define TELMARIN_PREAMP_MIN (-240)  // tenths of a dB
#define TELMARIN_PREAMP_MAX 120

// MP3 quality modes for SetMp3Quality / GetMp3Quality; saved settings hold
// these numbers, so they never change.
enum TelmarinMp3Mode {
    TELMARIN_MP3_STANDARD = 0,  // the encoder's preset of earlier versions (value 0); default
    TELMARIN_MP3_CBR = 1,       // constant bit rate: value 128, 192, 256 or 320 kbit/s
    TELMARIN_MP3_VBR = 2        // variable bit rate: value 0 (best) .. 9 (smallest)
};

#undef INTERFACE
#define INTERFACE ITelmarinAdvanced
// As for ISoundtrans, the declaration order is the vtable (slot numbers):
// built hosts break if a method moves; additions go into a new interface.
DECLARE_INTERFACE_(ITelmarinAdvanced, IUnknown)
{
    // Slot 3. Pre-amp gain in tenths of a dB applied after the boost and
    // before the equalizer, TELMARIN_PREAMP_MIN..TELMARIN_PREAMP_MAX
    // (-24.0..+12.0 dB); 0 = none (the audio is as without it, bit for bit).
    // Default 0.
    STDMETHOD(SetPreamp)(THIS_ LONG tenths) PURE;
    // Slot 4. The stored pre-amp.
    STDMETHOD(GetPreamp)(THIS_ LONG *tenths) PURE;
    // Slot 5. Non-zero: attenuate by the equalizer's largest lift (its peak
    // magnitude response from 20 Hz to half the sample rate, recomputed at
    // every design), so that no frequency is raised above its input level.
    // Acts only while the equalizer runs (on, with a gain other than 100).
    // Default off.
    STDMETHOD(SetAutoPreamp)(THIS_ BYTE on) PURE;
    // Slot 6. 1 while the auto pre-amp is on, 0 while off.
    STDMETHOD(GetAutoPreamp)(THIS_ BYTE *on) PURE;
    // Slot 7. Non-zero: a peak limiter after the last stage keeps the output
    // below full scale (threshold -0.2 dBFS, attack within one sample, hold
    // 25 ms, release time constant 100 ms, no added latency). While it is on
    // the boost, pre-amp and equalizer do not saturate: the limiter brings
    // their result into range. Below the threshold the audio is bit for bit
    // what it is with the limiter off. Default off.
    STDMETHOD(SetLimiter)(THIS_ BYTE on) PURE;
    // Slot 8. 1 while the limiter is on, 0 while off.
    STDMETHOD(GetLimiter)(THIS_ BYTE *on) PURE;
    // Slot 9. Quality of MP3 captures started from now on (a running capture
    // keeps its own): mode TELMARIN_MP3_STANDARD with value 0,
    // TELMARIN_MP3_CBR with 128/192/256/320, or TELMARIN_MP3_VBR with 0..9.
    // Any other pair: E_INVALIDARG. Default TELMARIN_MP3_STANDARD, 0.
    STDMETHOD(SetMp3Quality)(THIS_ LONG mode, LONG value) PURE;
    // Slot 10. The stored mode and value; both pointers are required.
    STDMETHOD(GetMp3Quality)(THIS_ LONG *mode, LONG *value) PURE;
    // Slot 11. As ISoundtrans::SetCapture, with the path in UTF-16 (at most
    // TELMARIN_CAPTURE_PATH_SIZE - 1 characters); the file is opened by that
    // wide path, so any characters work whatever the ANSI code page. S_FALSE
    // when the capture cannot start. A path given here is reported by
    // GetCaptureW; ISoundtrans::GetCapture reports it only when it converts
    // to the ANSI code page without loss.
    STDMETHOD(SetCaptureW)(THIS_ LONG kind, const WCHAR *path) PURE;
    // Slot 12. The running capture kind (0, 1, 2) and, when path is given
    // (room for TELMARIN_CAPTURE_PATH_SIZE characters) and a path is stored,
    // that path in UTF-16; otherwise path is left untouched. kind is required.
    STDMETHOD(GetCaptureW)(THIS_ LONG *kind, WCHAR *path) PURE;
    // Slot 13. Saves the current settings as this user's defaults (see above).
    // E_FAIL when the registry cannot be written.
    STDMETHOD(SaveDefaults)(THIS) PURE;
    // Slot 14. Deletes the saved defaults; filter objects created afterwards
    // start from the documented defaults. This object keeps its settings.
    // S_OK also when nothing was saved.
    STDMETHOD(ForgetDefaults)(THIS) PURE;
};
#undef INTERFACE
