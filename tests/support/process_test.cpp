// A program the tests run that does not end in time is a hang: it is
// reported with its stacks and ends the test program as a hung graph call
// does, so that the test runner sees it (and knows Wine's own hangs).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunProcess, AChildPastItsLimitIsReportedWithItsStacksAndEndsTheCaller) {
    std::string out;
    const DWORD code =
        support::RunProcess(L"\"" + support::BesideMe(L"process_probe.exe") + L"\" run-hung", &out, 300000);
    EXPECT_EQ(7u, code) << out;
    EXPECT_TRUE(Has(out, "hung in: ")) << out;
    EXPECT_TRUE(Has(out, "process_probe.exe\" hang")) << out;
    // What the child printed before it hung, then its stacks.
    EXPECT_TRUE(Has(out, "waiting for ever")) << out;
    EXPECT_TRUE(Has(out, "call stacks (")) << out;
}

TEST(RunProcess, GivesAFinishedChildsExitCodeAndOutput) {
    std::string out;
    EXPECT_EQ(2u, support::RunProcess(L"\"" + support::BesideMe(L"process_probe.exe") + L"\"", &out));
    EXPECT_TRUE(Has(out, "usage: process_probe")) << out;
}

}  // namespace
