// Resource and control identifiers of the property page. Shared by the
// resource script (plain #defines only: windres reads this file too).
#pragma once

#define IDS_SOUND_PAGE_TITLE 101
#define IDD_SOUND_PAGE 105

// Channel mode radio buttons; which mode each stands for is in the page's
// table (soundproperty.cpp), not in the numbers.
#define IDC_CHANNEL_MIX 1001
#define IDC_CHANNEL_RIGHT 1002
#define IDC_CHANNEL_LEFT 1003
#define IDC_CHANNEL_STEREO 1005
#define IDC_CHANNEL_LEFT_TO_ALL 1006
#define IDC_CHANNEL_RIGHT_TO_ALL 1007

#define IDC_AUDIO_STREAM 1008
#define IDC_DELAY 1010
#define IDC_CAPTURE 1011
#define IDC_CAPTURE_PATH 1012
#define IDC_EQ_ENABLE 1013
#define IDC_EQ_PRESET 1014
#define IDC_RESTORE_DEFAULTS 1015
#define IDC_DELAY_SPIN 1016  // created at run time
#define IDC_BALANCE_TEXT 1019
#define IDC_BOOST_TEXT 1020

// The second page, "高级" (advancedproperty.cpp).
#define IDS_ADVANCED_PAGE_TITLE 102
#define IDD_ADVANCED_PAGE 106
#define IDC_PREAMP 1101       // trackbar, tenths of a dB
#define IDC_PREAMP_TEXT 1102
#define IDC_AUTO_PREAMP 1103
#define IDC_LIMITER 1104
#define IDC_MP3_QUALITY 1105
#define IDC_SAVE_DEFAULTS 1106
#define IDC_FORGET_DEFAULTS 1107
