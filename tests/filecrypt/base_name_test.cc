/*
 * Checks that get_base_name copies into out the text after the last slash or backslash, whichever
 * kind it is, and leaves out as it was when the path has no separator.
 */
#include "filecrypt/base_name.h"

#include <gtest/gtest.h>

namespace {

TEST(GetBaseName, TextAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\docs\\report.docx", "report.docx"},
        {"E:/test_pt.docx", "test_pt.docx"},
        {"a/b\\c", "c"},
        {"dir/", ""},
        {"plain.txt", "untouched"},  // no separator: out keeps what it held
    };
    for (const auto& c : cases) {
        // The buffer is seeded with "untouched", so a call that writes nothing still compares
        // equal to the last case.
        char out[64] = "untouched";
        get_base_name(c.path, out);
        EXPECT_STREQ(out, c.expected) << c.path;
    }
}

}  // namespace
