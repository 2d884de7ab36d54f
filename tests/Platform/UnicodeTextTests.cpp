#include "Platform/Unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>

// The one lower-casing the macro language, the client commands and the saved-name search share.
TEST(UnicodeTextTest, LowerCasing) {
    struct Case {
        std::string text, unicode, ascii;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Sir Tom, the 3RD!", "sir tom, the 3rd!", "sir tom, the 3rd!"},
        {"ÄRGER über Öl", "ärger über öl", "Ärger über Öl"},  // ASCII-only lowering keeps every other byte
        {"ΣΟΦΙΑ", "σοφια", "ΣΟΦΙΑ"},
        {"İ", "i\u0307", "İ"},                             // not Turkish: a dot above stays
        {std::string("A\xff" "B", 3), std::string("a\xef\xbf\xbd" "b"), std::string("a\xff" "b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicodetext::lowercased(c.text), c.unicode) << c.text;
        EXPECT_EQ(unicodetext::asciiLowercased(c.text), c.ascii) << c.text;
    }
}
