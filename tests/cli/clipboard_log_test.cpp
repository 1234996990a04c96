// The clipboard history: how pushes fold, pin and cap the list, and the file
// it lives in (format, escapes, privacy, whole replacement).

#include "clipboard/clipboard_log.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/storage.hpp"

#include "support/session_env.hpp"

using clipboard_log::Entry;
using clipboard_log::Source;
using clipkind::Kind;

namespace {

std::vector<std::string> texts(const std::vector<Entry>& h) {
    std::vector<std::string> out;
    for (const auto& e : h) out.push_back(e.text);
    return out;
}

std::string slurp(const std::filesystem::path& p) { return storage::read_at(p).value_or(""); }

}  // namespace

TEST(ClipboardLog, PushFoldsRepeatsAndKeepsTheirPinAndKind) {
    std::vector<Entry> h;
    clipboard_log::push(h, "hello  ", 1, Source::Pc);
    clipboard_log::push(h, "hello", 2, Source::Phone);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0], (Entry{"hello", 2, false, Source::Phone, Kind::Text}));

    clipboard_log::push(h, " \t\n", 3, Source::Pc);
    EXPECT_EQ(h.size(), 1u);
    clipboard_log::push(h, "  lead stays\n", 3, Source::Pc);
    EXPECT_EQ(h[0].text, "  lead stays");

    clipboard_log::push(h, "https://example.com", 4, Source::Pc);
    ASSERT_TRUE(clipboard_log::toggle_pin(h, "https://example.com"));
    clipboard_log::push(h, "newer", 5, Source::Pc);
    clipboard_log::push(h, "https://example.com", 6, Source::Phone);
    EXPECT_EQ(texts(h), (std::vector<std::string>{"https://example.com", "newer", "  lead stays", "hello"}));
    EXPECT_EQ(h[0], (Entry{"https://example.com", 6, true, Source::Phone, Kind::Url}));

    EXPECT_EQ(clipboard_log::source_of(h, "https://example.com"), Source::Phone);
    EXPECT_EQ(clipboard_log::source_of(h, "missing"), Source::Pc);
    EXPECT_FALSE(clipboard_log::toggle_pin(h, "missing"));

    clipboard_log::clear_unpinned(h);
    EXPECT_EQ(texts(h), std::vector<std::string>{"https://example.com"});
}

TEST(ClipboardLog, OnlyTheOldestUnpinnedEntriesFallPastTheCap) {
    std::vector<Entry> h;
    // 200 unpinned and five pinned ones spread through the list, two of them the oldest.
    for (int i = 0; i < 205; ++i) {
        const std::string t = "t" + std::to_string(i);
        clipboard_log::push(h, t, i, Source::Pc);
        if (i == 0 || i == 1 || i == 50 || i == 120 || i == 150) clipboard_log::toggle_pin(h, t);
    }
    ASSERT_EQ(h.size(), 205u);
    clipboard_log::push(h, "fresh", 300, Source::Pc);
    ASSERT_EQ(h.size(), 205u);
    EXPECT_EQ(h.front().text, "fresh");
    EXPECT_EQ(texts(h)[203], "t1");
    EXPECT_EQ(texts(h)[204], "t0");
    auto has = [&](const char* t) { return std::count_if(h.begin(), h.end(), [&](auto& e) { return e.text == t; }); };
    EXPECT_EQ(has("t2"), 0);
    EXPECT_EQ(has("t3"), 1);
    EXPECT_EQ(has("t50"), 1);
    // A repeat is never cut by the cap, and moves a pinned entry to the front.
    clipboard_log::push(h, "t0", 302, Source::Phone);
    EXPECT_EQ(h.size(), 205u);
    EXPECT_EQ(h.front(), (Entry{"t0", 302, true, Source::Phone, Kind::Text}));
}

TEST(ClipboardLog, LinesParseAsTheFileWritesThem) {
    struct Case {
        std::string line;
        std::optional<Entry> entry;
    };
    const Case cases[] = {
        {"1700000000\t1\tphone\ta\tb", Entry{"a\tb", 1700000000, true, Source::Phone, Kind::Text}},
        {"1700000000\t0\tsome text", Entry{"some text", 1700000000, false, Source::Pc, Kind::Text}},
        {"+5\t0\tpc\tx\\ny\\\\n\\q\\", Entry{"x\ny\\n\\q\\", 5, false, Source::Pc, Kind::Text}},
        {"5\tyes\tPHONE\t#fff", Entry{"#fff", 5, false, Source::Pc, Kind::Color}},
        {"x\t0\tpc\ttext", std::nullopt},
        {"\t0\tpc\ttext", std::nullopt},
        {"+\t0\tpc\ttext", std::nullopt},
        {"-1\t0\tpc\ttext", std::nullopt},
        {"18446744073709551616\t0\tpc\ttext", std::nullopt},
        {"1700000000\t0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_log::parse_line(c.line), c.entry) << c.line;
    EXPECT_EQ(clipboard_log::format_line({"a\tb\nc\\n", 7, true, Source::Phone, Kind::Text}),
              "7\t1\tphone\ta\\tb\\nc\\\\n");
}

TEST(ClipboardLog, SavedHistoryComesBackWholeFromAPrivateFile) {
    session_test::SettingsScope scope;
    const auto path = clipboard_log::log_path();
    ASSERT_EQ(path, scope.home() / ".android-vorn/clipboard.log");

    std::vector<Entry> h;
    for (const char* t : {"plain", "tab\there", "line\nfeed", "back\\slash", "back\\n no feed", "你好 😀"})
        clipboard_log::push(h, t, 1700000000, Source::Phone);
    clipboard_log::toggle_pin(h, "plain");
    clipboard_log::save(h);
    EXPECT_EQ(clipboard_log::load(), h);
    EXPECT_NE(slurp(path).find("1700000000\t0\tphone\tback\\\\n no feed\n"), std::string::npos);

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file left readable by others is made private on the next save; no
    // temporary siblings stay behind.
    ::chmod(path.c_str(), 0644);
    clipboard_log::save(h);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

    // A history loosened by hand is private again once it is read.
    ::chmod(path.c_str(), 0644);
    ::chmod(path.parent_path().c_str(), 0755);
    EXPECT_EQ(clipboard_log::load(), h);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Lines that do not parse are skipped; CRLF endings and a last line
    // without a line feed still load.
    std::ofstream(path, std::ios::binary) << "garbage\r\n1\t0\tpc\tkept\r\nx\t1\tpc\tno\n2\t1\tphone\tlast";
    auto loaded = clipboard_log::load();
    EXPECT_EQ(texts(loaded), (std::vector<std::string>{"kept", "last"}));
    std::ofstream(path, std::ios::binary) << "1\t0\tpc\t\xff\xfe\n";
    EXPECT_TRUE(clipboard_log::load().empty());
}

TEST(ClipboardLog, AnUnwritableFolderLeavesTheOldFileAndReportsIt) {
    session_test::SettingsScope scope;
    const auto path = clipboard_log::log_path();
    std::vector<Entry> h;
    clipboard_log::push(h, "old", 1, Source::Pc);
    ASSERT_TRUE(clipboard_log::save_at(path, h).ok());
    clipboard_log::push(h, "new", 2, Source::Pc);
    // As root the folder mode does not stop writes; a file in the folder's
    // place does.
    const auto blocked = scope.home() / "blocked" / "clipboard.log";
    std::ofstream(scope.home() / "blocked") << "";
    EXPECT_FALSE(clipboard_log::save_at(blocked, h).ok());
    EXPECT_EQ(texts(clipboard_log::load()), std::vector<std::string>{"old"});
}
