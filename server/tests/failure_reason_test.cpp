#include "core/failure_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string named(const char *format, const std::string &argument) {
    failure::clear();
    failure::note(format, argument.c_str());
    return failure::reason();
}

}  // namespace

// The last cause named is the one answered: a request fails at the first check that fails, and a
// failure shrugged off earlier on the way never hides it.
TEST(FailureReason, TheLastCauseNamedIsTheOneAnswered) {
    failure::clear();
    EXPECT_STREQ(failure::reason(), "");
    failure::note("setting %s cannot be read", "ALARM/alarmCount");
    EXPECT_EQ(failure::because(10, "trader %s is not listed", "T9"), 10);
    EXPECT_STREQ(failure::reason(), "trader T9 is not listed");
    failure::clear();
    EXPECT_STREQ(failure::reason(), "");
}

// A reason may quote what the client sent: it stays within its bound and valid UTF-8, so the
// envelope stays valid JSON for strict readers.
TEST(FailureReason, QuotedTextIsBoundedAndValidUtf8) {
    const std::string han = "\xE4\xB8\xAD";  // U+4E2D, three octets
    struct Case {
        std::string id;
        std::string reason;
    };
    const std::string prefix = "trader ";
    const Case cases[] = {
        {"T9", "trader T9"},
        {han, "trader " + han},
        {"a\xFF!", "trader a?!"},
        {"\xC0\xAF", "trader ??"},            // an overlong '/'
        {"\xED\xA0\x80", "trader ???"},       // a surrogate
        {"\xF4\x90\x80\x80", "trader ????"},  // above U+10FFFF
        {"x\xE4\xB8", "trader x??"},          // cut short inside the text
    };
    for (const Case &c : cases) EXPECT_EQ(named("trader %s", c.id), c.reason) << c.reason;

    // A long id is cut at the bound; a character the bound would split goes whole.
    const std::string longId(300, 'a');
    EXPECT_EQ(named("trader %s", longId), prefix + std::string(failure::kReasonMax - prefix.size(), 'a'));
    for (size_t room = 0; room <= 3; ++room) {
        // room octets of the bound are left for the Chinese characters after the a's.
        const std::string as(failure::kReasonMax - prefix.size() - room, 'a');
        std::string id = as;
        for (int i = 0; i < 10; ++i) id += han;
        EXPECT_EQ(named("trader %s", id), prefix + as + (room == 3 ? han : "")) << "room " << room;
    }
}
