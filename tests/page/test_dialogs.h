// Dialogs of the base page tests, one per template form.
#pragma once

#define IDD_TEST_EXTENDED 200  // DIALOGEX with a font
#define IDD_TEST_PLAIN 201     // DIALOG with a font
#define IDD_TEST_NO_FONT 202   // DIALOG in the system font
#define IDS_TEST_TITLE 203
#define IDC_TEST_FIRST 210
#define IDC_TEST_SECOND 211
