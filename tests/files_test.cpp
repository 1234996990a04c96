#include "files.hpp"
#include "proc.hpp"

#include <gtest/gtest.h>

TEST(FilesQuote, OneShellWordWhateverTheText) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"a b", "'a b'"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases) EXPECT_EQ(files::quote(c.text), c.quoted) << c.text;

    // What a real shell makes of it is exactly the text, as one word.
    for (std::string text : {"it's", "a b; echo x", "$(id) `id` \"q\" \\n", "line\nbreak", "*?[]~#&|<>"}) {
        auto r = proc::run({"sh", "-c", "printf '%s|' " + files::quote(text)});
        EXPECT_EQ(r.out, text + "|") << text;
    }
}
