#include <gtest/gtest.h>

#include <string>

#include "kestrel/kestrel.h"
#include "support/harness.h"

using namespace kestrel;
using testsupport::Session;

namespace {

// The common names are in test_strings_dates.cpp; these are the rules' corners.
TEST(NameCapitalisation, Corners) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"D'ARCY JONES", "D'arcy Jones"},          // the apostrophe rule is for the last part only
        {"JAN VAN DER BERG", "Jan Van Der berg"},  // a capital after the first blank of the last part only
        {"AL DON'", "Al Don'"},                    // nothing after the apostrophe
        {"A", "A"},
    };
    for (const auto& c : cases) {
        SB.ANSWER = c.input;
        NAMEG();
        EXPECT_EQ(SB.ANSWER, c.expected) << c.input;
    }
    SB = SessionBlock{};
}

TEST(Music, RemoteTuneIsFramedUpperCasedAndFollowedByAReset) {
    Session s;
    s.begin_terminal();
    OUT_PUT();  // the default colours are out
    s.take_output();
    SB.TUNE = "t120 o3 l8 cdefg";
    MUSICG();
    EXPECT_EQ(s.take_output(), "\x1b[MBT120 O3 L8 CDEFG\x0e\x1b[m");
    EXPECT_TRUE(SB.TUNE.empty());
    SB.OUTLINE = "after";
    OUT_PUT();
    EXPECT_EQ(s.take_output(), "after\r\n") << "the colours were not changed, so none are sent";
}

TEST(Music, LocalTuneIsClearedExceptOnAMultiNodeSystem) {
    for (int16_t network : {int16_t{0}, int16_t{1}}) {
        Session s(false);
        s.begin_terminal();
        SB.NETWORK = network;
        SB.TUNE = "cde";
        MUSICG();
        EXPECT_EQ(SB.TUNE, network == 1 ? "cde" : "") << network;
        SB.OUTLINE = "x";
        OUT_NCR();
        EXPECT_TRUE(SB.TUNE.empty()) << "the next OUT_NCR discards it unsent";
    }
}

}  // namespace
