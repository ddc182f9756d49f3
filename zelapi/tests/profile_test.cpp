// Reading ZEL_Device.ini as the Windows private-profile functions do.
#include <gtest/gtest.h>

#include "private_profile.h"

using zel::PrivateProfile;

// Only IP is present, so the other three fields show readDeviceProfile's defaults: an empty spare
// address, and 20 for both port and timeout.
TEST(Profile, DefaultsWhenKeysAreMissing) {
    const auto d = zel::readDeviceProfile(PrivateProfile("[ZEL_Device]\nIP=10.1.2.3\n"));
    EXPECT_EQ(d.ip, "10.1.2.3");
    EXPECT_EQ(d.ipSpare, "");
    EXPECT_EQ(d.port, 20);
    EXPECT_EQ(d.timeout, 20);
}

// Section and key names match regardless of case and surrounding blanks, and values lose outer
// blanks and one pair of quotes, as the IP line below shows.
TEST(Profile, PrivateProfileRules) {
    const PrivateProfile p(
        "; comment\r\n"
        "[other]\nIP=1.1.1.1\n"
        "[ zel_device ]\r\n"
        "  ip  =  \"192.168.0.10\"  \r\n"
        "IP=9.9.9.9\n"  // the first key wins
        "Port= 8018abc\n"
        "TIMEOUT=\n"  // empty: the default
        "IP_SPARE=192.168.100.200.extra.text\n"
        "[ZEL_Device]\nPORT=1\n");  // a second section of the name is not read
    const auto d = zel::readDeviceProfile(p);
    EXPECT_EQ(d.ip, "192.168.0.10");
    // "8018abc" reads as 8018 because the number ends at the first non-digit.
    EXPECT_EQ(d.port, 8018);
    EXPECT_EQ(d.timeout, 20);
    EXPECT_EQ(d.ipSpare, "192.168.100.200.ext");  // cut to 19 characters
    EXPECT_EQ(p.getInt("other", "IP", 5), 1);
    EXPECT_EQ(p.getInt("ZEL_Device", "missing", -3), -3);
    // A size of 3 holds two characters and the terminator, so "dflt" becomes "df".
    EXPECT_EQ(p.getString("nosuch", "IP", "dflt", 3), "df");
    EXPECT_EQ(PrivateProfile("[s]\nk='q'\nn=-12\nx=abc\n").getString("s", "k", "", 10), "q");
    EXPECT_EQ(PrivateProfile("[s]\nn=-12\n").getInt("s", "n", 0), -12);
    // A value with no leading digits gives 0, not the default of 7.
    EXPECT_EQ(PrivateProfile("[s]\nx=abc\n").getInt("s", "x", 7), 0);
}

TEST(Profile, MissingFile) {
    EXPECT_FALSE(PrivateProfile::load("/nonexistent/ZEL_Device.ini").has_value());
}
