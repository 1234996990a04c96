#include "files/files.hpp"
#include "base/proc.hpp"
#include "files/thumbs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/session_sim.hpp"

namespace fs = std::filesystem;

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

TEST(FilesPaths, JoinParentLabelAllowed) {
    EXPECT_EQ(files::join("/", "a"), "/a");
    EXPECT_EQ(files::join("/sdcard", "a"), "/sdcard/a");
    EXPECT_EQ(files::join("", "a"), "/a");

    struct ParentCase {
        std::string path, parent;
    };
    for (const auto& c : std::vector<ParentCase>{{"/sdcard/Download/", "/sdcard"},
                                                 {"/sdcard", "/"},
                                                 {"name", "/"},
                                                 {"/", "/"},
                                                 {"/a/b//", "/a"}})
        EXPECT_EQ(files::parent(c.path), c.parent) << c.path;

    EXPECT_EQ(files::label("/sdcard/DCIM/a.jpg"), "a.jpg");
    EXPECT_EQ(files::label("bare"), "bare");

    struct AllowedCase {
        std::string path;
        bool allowed;
    };
    const AllowedCase allowed[] = {
        {"/sdcard", true},
        {"/sdcard/Download/x", true},
        {"/sdcard/", true},
        {"//sdcard/./x/", true},
        {"/sdcardx", false},
        {"/storage/ABCD-1234/y", true},
        {"/storage/emulated/0/DCIM", true},
        {"/data/local/tmp/x", true},
        {"/data/local", false},
        {"/data", false},
        {"/sdcard/../data", false},
        {"/sdcard/a/..", false},
        {"sdcard/x", false},
        {"", false},
    };
    for (const auto& c : allowed) EXPECT_EQ(files::allowed(c.path), c.allowed) << c.path;
}

TEST(FilesTexts, SizesAndStorage) {
    struct SizeCase {
        uint64_t bytes;
        std::string text;
    };
    for (const auto& c : std::vector<SizeCase>{{0, "0 B"},
                                               {1023, "1023 B"},
                                               {1024, "1.0 KB"},
                                               {1048575, "1024.0 KB"},
                                               {1048576, "1.0 MB"},
                                               {5ull << 40, "5120.0 GB"}})
        EXPECT_EQ(files::human_size(c.bytes), c.text) << c.bytes;

    EXPECT_EQ(files::parse_df("Filesystem 1K-blocks Used Available Use% Mounted on\n"
                              "/dev/fuse 1000 400 600 40% /storage/emulated\n"),
              (files::Storage{409600, 1024000}));
    EXPECT_EQ(files::parse_df("Filesystem 1K-blocks Used\nnothing here\n"), std::nullopt);
    EXPECT_EQ(files::parse_df(""), std::nullopt);
}

TEST(FilesCommands, TrashRestoreAndFriends) {
    ::unsetenv("VORN_TRASH");
    auto [command, trashed] = files::trash_command("/sdcard/DCIM/a b.jpg/", 77);
    EXPECT_EQ(trashed, "/sdcard/.vorn-trash/77/a b.jpg");
    EXPECT_EQ(command, "mkdir -p -- '/sdcard/.vorn-trash/77' && mv -f -- '/sdcard/DCIM/a b.jpg/' "
                       "'/sdcard/.vorn-trash/77/a b.jpg'");
    EXPECT_EQ(files::trash_command("/", 5).second, "/sdcard/.vorn-trash/5/item");

    ::setenv("VORN_TRASH", "/data/local/tmp/bin", 1);
    EXPECT_EQ(files::trash_command("/sdcard/x", 1).second, "/data/local/tmp/bin/1/x");
    ::unsetenv("VORN_TRASH");

    EXPECT_EQ(files::restore_command("/sdcard/.vorn-trash/1/a.jpg", "/sdcard/DCIM/a.jpg"),
              "mkdir -p -- '/sdcard/DCIM' && mv -f -- '/sdcard/.vorn-trash/1/a.jpg' '/sdcard/DCIM/a.jpg'");
    EXPECT_EQ(files::restore_command("/t/a", "a"), files::rename_command("/t/a", "a"));
    EXPECT_EQ(files::copy_command("/a'b", "/c"), "cp -a -- '/a'\\''b' '/c'");
    EXPECT_EQ(files::mkdir_command("/x y"), "mkdir -p -- '/x y'");

    EXPECT_EQ(files::batch_pattern("IMG_0001.jpg"), "IMG_0001_{n}");
    EXPECT_EQ(files::batch_pattern(".bashrc"), "_{n}");
    struct PlanCase {
        std::string pattern;
        std::vector<std::string> names;
    };
    const std::vector<std::string> labels = {"IMG_1.jpg", "IMG_2.png", "notes"};
    // {name} is the stem: the extension is appended once.
    for (const auto& c : std::vector<PlanCase>{{"trip_{n}", {"trip_1.jpg", "trip_2.png", "trip_3"}},
                                               {"{name}-{n}", {"IMG_1-1.jpg", "IMG_2-2.png", "notes-3"}},
                                               {"{n}{n}", {"11.jpg", "22.png", "33"}}}) {
        auto plan = files::batch_plan(labels, c.pattern);
        ASSERT_EQ(plan.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(plan[i].first, labels[i]);
            EXPECT_EQ(plan[i].second, c.names[i]) << c.pattern;
        }
    }
}

TEST(FilesListingText, PairsNamesWithStatLines) {
    using files::Kind;
    std::string names = std::string("/d/a\0/d/b\nc\0/d/sub\0", 15);
    auto entries = files::zip(names, "regular file|10|5|6|644\r\nregular empty file|0|0|7|600\ndirectory|4096|1|2|755\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (files::Entry{"/d/a", Kind::File, 10, 5, 6, "644"}));
    EXPECT_EQ(entries[1].name, "/d/b\nc");  // a newline in a name does not shift the lines
    EXPECT_EQ(entries[1].kind, Kind::File);
    EXPECT_EQ(entries[2].kind, Kind::Dir);

    // Four fields: no birth time.
    auto four = files::zip(std::string("/x\0", 3), "symbolic link|3|9|777\n");
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0], (files::Entry{"/x", Kind::Link, 3, 0, 9, "777"}));

    // Three or six parts lose only that name; a missing line stops the rest.
    auto odd = files::zip(std::string("/a\0/b\0/c\0/d\0", 12), "x|1|2\nregular file|1|2|3|4|5\nfifo|1|0|3|644\n");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].name, "/c");
    EXPECT_EQ(odd[0].kind, Kind::Other);

    struct NumberCase {
        std::string text;
        uint64_t value;
    };
    for (const auto& c : std::vector<NumberCase>{{"+12", 12}, {"", 0}, {"+", 0}, {"-", 0}, {"-3", 0}, {"1x", 0},
                                                 {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}})
        EXPECT_EQ(files::parse_stat("file", c.text, "", "", " 7 ", "n").size, c.value) << c.text;
    EXPECT_EQ(files::parse_stat("weird file", "1", "", "", " 7 ", "n").mode, "7");
    EXPECT_EQ(files::parse_stat("weird file", "1", "", "", "", "n").kind, Kind::File);
}

TEST(FilesOrder, FoldersFirstThenKeyThenName) {
    using files::Kind;
    using files::SortKey;
    const std::vector<files::Entry> entries = {
        {"b.txt", Kind::File, 10, 0, 50, ""}, {"A.txt", Kind::File, 10, 60, 10, ""},
        {"Zdir", Kind::Dir, 0, 0, 1, ""},     {"ädir", Kind::Dir, 0, 0, 2, ""},
        {"Älter", Kind::File, 99, 0, 5, ""},  {"c.lnk", Kind::Link, 1, 0, 100, ""},
    };
    // Names equal but for case keep their listing order in either direction;
    // a name that is the start of another goes first; names that agree far
    // past their shared beginning still part at their first difference.
    const std::vector<files::Entry> ties = {
        {"Note.txt", Kind::File, 5, 0, 7, ""},         {"note.TXT", Kind::File, 5, 0, 7, ""},
        {"NOTE.txt", Kind::File, 3, 0, 9, ""},         {"note", Kind::File, 5, 0, 7, ""},
        {"Note.txt.backup2", Kind::File, 5, 0, 7, ""}, {"note.txt.BACKUP1", Kind::File, 5, 7, 0, ""},
        {"Note.TXT", Kind::Dir, 0, 0, 1, ""},          {"note.txt", Kind::Dir, 0, 0, 1, ""},
    };
    auto names = [](const std::vector<files::Entry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.name);
        return out;
    };
    struct Case {
        const std::vector<files::Entry>& listing;
        SortKey key;
        bool desc;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {entries, SortKey::Name, false, {"Zdir", "ädir", "A.txt", "b.txt", "c.lnk", "Älter"}},
        {entries, SortKey::Name, true, {"ädir", "Zdir", "Älter", "c.lnk", "b.txt", "A.txt"}},
        {entries, SortKey::Size, true, {"Zdir", "ädir", "Älter", "A.txt", "b.txt", "c.lnk"}},
        {entries, SortKey::Size, false, {"Zdir", "ädir", "c.lnk", "A.txt", "b.txt", "Älter"}},
        // birth wins over mtime when known: b (mtime 50) before A (birth 60)
        {entries, SortKey::Time, false, {"Zdir", "ädir", "Älter", "b.txt", "A.txt", "c.lnk"}},
        {ties, SortKey::Name, false,
         {"Note.TXT", "note.txt", "note", "Note.txt", "note.TXT", "NOTE.txt", "note.txt.BACKUP1", "Note.txt.backup2"}},
        {ties, SortKey::Name, true,
         {"Note.TXT", "note.txt", "Note.txt.backup2", "note.txt.BACKUP1", "Note.txt", "note.TXT", "NOTE.txt", "note"}},
        {ties, SortKey::Size, false,
         {"Note.TXT", "note.txt", "NOTE.txt", "note", "Note.txt", "note.TXT", "note.txt.BACKUP1", "Note.txt.backup2"}},
        {ties, SortKey::Size, true,
         {"Note.TXT", "note.txt", "note", "Note.txt", "note.TXT", "note.txt.BACKUP1", "Note.txt.backup2", "NOTE.txt"}},
        {ties, SortKey::Time, false,
         {"Note.TXT", "note.txt", "note", "Note.txt", "note.TXT", "note.txt.BACKUP1", "Note.txt.backup2", "NOTE.txt"}},
        {ties, SortKey::Time, true,
         {"Note.TXT", "note.txt", "NOTE.txt", "note", "Note.txt", "note.TXT", "note.txt.BACKUP1", "Note.txt.backup2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(files::sort_by(c.listing, c.desc, c.key)), c.order) << int(c.key) << c.desc;
        auto copy = c.listing;
        files::sort_in_place(copy, c.desc, c.key);
        EXPECT_EQ(names(copy), c.order);
    }
}

// ---- against the simulated phone -------------------------------------------

namespace {

const std::vector<std::string> ODD_NAMES = {"with space.txt", "it's.txt", "line\nbreak.txt", "中文 文件.txt",
                                            "$(touch pwned).txt"};

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

class FilesOnPhone : public session_test::SessionSim {
protected:
    void SetUp() override {
        SessionSim::SetUp();
        ::unsetenv("VORN_TRASH");
    }
    // The service answers nothing but refusals: every job must fall back.
    void stop_service() { world.set(phone.serial, "knob:refuse", "rpc"); }
    bool shell_ran(const std::string& word) {
        for (const auto& argv : world.adb_calls(phone.serial))
            if (argv.size() >= 2 && argv[argv.size() - 2] == "shell" && argv.back().rfind(word, 0) == 0) return true;
        return false;
    }
};

TEST_F(FilesOnPhone, ShellListingKeepsOddNamesAndFallsBackWithoutBirthTimes) {
    for (const auto& n : ODD_NAMES) write(phone.sdcard() / "odd" / n, n);
    fs::create_directories(phone.sdcard() / "odd" / "Sub dir");
    write(phone.sdcard() / "odd" / "big.bin", std::string(5000, 'x'));

    auto listed = files::list(phone.serial, "/sdcard/odd/");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->path, "/sdcard/odd");
    ASSERT_EQ(listed->entries.size(), ODD_NAMES.size() + 2);
    EXPECT_EQ(listed->entries[0].name, "/sdcard/odd/Sub dir");
    EXPECT_EQ(listed->entries[0].kind, files::Kind::Dir);
    for (const auto& n : ODD_NAMES) {
        auto it = std::find_if(listed->entries.begin(), listed->entries.end(),
                               [&](const files::Entry& e) { return files::label(e.name) == n; });
        ASSERT_NE(it, listed->entries.end()) << n;
        EXPECT_EQ(it->size, n.size()) << n;
        EXPECT_EQ(it->kind, files::Kind::File);
        EXPECT_GT(it->mtime, 0u);
    }
    EXPECT_FALSE(fs::exists(phone.sdcard() / "odd" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // A phone whose stat knows no birth time: the four-field pass stands.
    world.set(phone.serial, "knob:shell.tsv", "%W\t0\t\n");
    auto again = files::list(phone.serial, "/sdcard/odd");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries.size(), ODD_NAMES.size() + 2);
    for (const auto& e : again->entries) EXPECT_EQ(e.birth, 0u) << e.name;
    world.clear(phone.serial, "knob:shell.tsv");

    auto file = files::list(phone.serial, "/sdcard/odd/big.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, "/sdcard/odd/big.bin");
    EXPECT_TRUE(file->entries.empty());

    for (const char* gone : {"/sdcard/nope/deeper/", "/sdcard/nope"}) {
        auto missing = files::list(phone.serial, gone);
        ASSERT_FALSE(missing) << gone;
        EXPECT_EQ(missing.error(), std::string("找不到目录 ") + gone);
    }

    auto use = files::storage(phone.serial);
    ASSERT_TRUE(use);
    EXPECT_GT(use->second, 0u);
    EXPECT_LE(use->first, use->second);
}

TEST_F(FilesOnPhone, RunJudgesStatusAndOutput) {
    struct Case {
        std::string command;
        std::optional<std::string> error;  // none: success; else how the error begins
    };
    const Case cases[] = {
        {"true", std::nullopt},
        {"echo 'cp: /x: File exists'", std::nullopt},
        // A failing status is a failure whatever it printed.
        {"echo 'cp: /x: File exists'; exit 3", "cp: /x: File exists"},
        {"exit 4", "adb 退出码 4"},
        {"echo 'mv: /x: Permission denied'; echo second", "mv: /x: Permission denied"},
        {"mv -f -- '/sdcard/none' '/sdcard/other'", "mv: "},
        // Moving a folder into itself says none of the words but fails.
        {"mkdir -p /sdcard/self && mv -f -- /sdcard/self /sdcard/self/in", "mv: "},
    };
    for (const auto& c : cases) {
        auto r = files::run(phone.serial, c.command);
        ASSERT_EQ(bool(r), !c.error) << c.command;
        if (c.error) {
            EXPECT_TRUE(r.error().starts_with(*c.error)) << c.command << ": " << r.error();
        }
    }
    world.break_adb();
    auto r = files::run(phone.serial, "true");
    world.restore_adb();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("跑不了 adb：")) << r.error();
}

// Every job through the service and, with the service refusing, through
// the shell, on names that a shell would otherwise take apart.
TEST_F(FilesOnPhone, JobsThroughServiceAndShell) {
    for (bool by_shell : {false, true}) {
        SCOPED_TRACE(by_shell ? "shell" : "service");
        if (by_shell) stop_service();
        const std::string top = by_shell ? "shell" : "svc";
        const std::string from = "/sdcard/" + top + "/from", to = "/sdcard/" + top + "/to";
        const fs::path local = phone.sdcard() / top;
        std::vector<std::string> sources;
        for (const auto& n : ODD_NAMES) {
            write(local / "from" / n, "data of " + n);
            sources.push_back(files::join(from, n));
        }
        fs::create_directories(local / "to");

        // Listing: the shell's full paths or the service's bare names give the same labels.
        auto browsed = files::browse(phone.serial, from);
        ASSERT_TRUE(browsed) << browsed.error();
        EXPECT_EQ(browsed->entries.size(), ODD_NAMES.size());
        EXPECT_TRUE(browsed->storage);

        EXPECT_EQ(files::paste(phone.serial, sources, to, false), fmt::format("已复制 {} 项", ODD_NAMES.size()));
        for (const auto& n : ODD_NAMES) EXPECT_EQ(read(local / "to" / n), "data of " + n) << n;
        // A second copy would replace what is there: refused, nothing changes.
        write(local / "to" / ODD_NAMES[0], "newer");
        EXPECT_EQ(files::paste(phone.serial, {sources[0]}, to, false), "完成 0 项，1 项失败");
        EXPECT_EQ(read(local / "to" / ODD_NAMES[0]), "newer");
        // Into the folder it came from.
        EXPECT_EQ(files::paste(phone.serial, {sources[1], sources[2]}, from, true), "完成 0 项，2 项失败");

        EXPECT_EQ(files::rename(phone.serial, sources[1], files::join(from, "改名 it's.txt")), "已改名为 改名 it's.txt");
        EXPECT_EQ(read(local / "from" / "改名 it's.txt"), "data of " + ODD_NAMES[1]);
        EXPECT_EQ(files::rename(phone.serial, sources[2], files::join(from, ODD_NAMES[3])),
                  "改名失败：目标已存在");
        EXPECT_EQ(files::rename(phone.serial, files::join(from, "gone"), files::join(from, "x")).rfind("改名失败：", 0),
                  0u);

        fs::create_directories(local / "新建文件夹");
        fs::create_directories(local / "新建文件夹 (2)");
        EXPECT_EQ(files::new_folder(phone.serial, "/sdcard/" + top), "已创建 新建文件夹 (3)");
        EXPECT_TRUE(fs::is_directory(local / "新建文件夹 (3)"));

        auto plan = files::batch_plan({ODD_NAMES[3], ODD_NAMES[4]}, "批_{n}");
        EXPECT_EQ(files::batch_rename(phone.serial, plan, from), "已改名 2 项");
        EXPECT_EQ(read(local / "from" / "批_1.txt"), "data of " + ODD_NAMES[3]);
        EXPECT_EQ(read(local / "from" / "批_2.txt"), "data of " + ODD_NAMES[4]);

        // Moving: the entries leave the source folder.
        fs::remove_all(local / "to");
        fs::create_directories(local / "to");
        EXPECT_EQ(files::paste(phone.serial, {files::join(from, "批_1.txt")}, to, true), "已移动 1 项");
        EXPECT_TRUE(fs::exists(local / "to" / "批_1.txt"));
        EXPECT_FALSE(fs::exists(local / "from" / "批_1.txt"));

        // Trash of three where one is missing, then undo of the first.
        auto trashed = files::trash(
            phone.serial, {sources[0], files::join(from, "missing"), sources[2]}, 1700000000);
        EXPECT_EQ(trashed.note, "已移入回收站 2 项，1 项失败");
        ASSERT_TRUE(trashed.undo);
        EXPECT_EQ(trashed.undo->second, sources[0]);
        EXPECT_FALSE(fs::exists(local / "from" / ODD_NAMES[0]));
        EXPECT_TRUE(fs::exists(phone.sdcard() / trashed.undo->first.substr(std::string("/sdcard/").size())));
        EXPECT_EQ(files::restore(phone.serial, *trashed.undo), "已还原");
        EXPECT_EQ(read(local / "from" / ODD_NAMES[0]), "data of " + ODD_NAMES[0]);
        // What has taken the old place meanwhile is kept.
        auto again = files::trash(phone.serial, {sources[0]}, 1700000000);
        write(local / "from" / ODD_NAMES[0], "replacement");
        EXPECT_EQ(files::restore(phone.serial, *again.undo).rfind("还原失败：", 0), 0u);
        EXPECT_EQ(read(local / "from" / ODD_NAMES[0]), "replacement");
        EXPECT_EQ(files::trash(phone.serial, {files::join(from, "missing")}, 1).note, "删除失败：1 项");
    }
    EXPECT_TRUE(shell_ran("mv -f -- "));
    EXPECT_TRUE(shell_ran("cp -a -- "));
    EXPECT_TRUE(shell_ran("mkdir -p -- "));
}

// Two entries of one name trashed under one stamp both stay in the trash.
TEST_F(FilesOnPhone, ShellTrashNeverReplacesAnEarlierEntry) {
    stop_service();
    write(phone.sdcard() / "a" / "same.txt", "first");
    write(phone.sdcard() / "b" / "same.txt", "second");
    auto one = files::trash(phone.serial, {"/sdcard/a/same.txt"}, 42);
    auto two = files::trash(phone.serial, {"/sdcard/b/same.txt"}, 42);
    ASSERT_TRUE(one.undo && two.undo);
    EXPECT_EQ(one.undo->first, "/sdcard/.vorn-trash/42/same.txt");
    EXPECT_NE(two.undo->first, one.undo->first);
    EXPECT_EQ(files::restore(phone.serial, *one.undo), "已还原");
    EXPECT_EQ(files::restore(phone.serial, *two.undo), "已还原");
    EXPECT_EQ(read(phone.sdcard() / "a" / "same.txt"), "first");
    EXPECT_EQ(read(phone.sdcard() / "b" / "same.txt"), "second");
}

TEST_F(FilesOnPhone, PushAndPull) {
    write(settings.home() / "up load.txt", "hello phone");
    EXPECT_TRUE(files::upload(phone.serial, settings.home() / "up load.txt", "/sdcard/Download/up load.txt"));
    EXPECT_EQ(read(phone.sdcard() / "Download" / "up load.txt"), "hello phone");
    EXPECT_FALSE(files::upload(phone.serial, settings.home() / "up load.txt", "/data/x"));
    EXPECT_FALSE(files::upload(phone.serial, settings.home() / "missing", "/sdcard/x"));

    write(phone.sdcard() / "x" / "pic 1.jpg", "jpeg");
    auto got = files::download(phone.serial, "/sdcard/x/");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, settings.home() / "Downloads/android-vorn-files/x");
    EXPECT_EQ(read(*got / "pic 1.jpg"), "jpeg");
    EXPECT_FALSE(files::download(phone.serial, "/sdcard/none"));
    // A file an earlier pull left in the folder is not this pull's result.
    write(settings.home() / "Downloads/android-vorn-files/gone.txt", "old");
    EXPECT_FALSE(files::download(phone.serial, "/sdcard/gone.txt"));
    for (const char* no_name : {"/sdcard/x/..", "/sdcard/.", "/", ""}) EXPECT_FALSE(files::download(phone.serial, no_name)) << no_name;
    EXPECT_EQ(files::mount_point(), settings.home() / "手机");
}

TEST(FilesThumbs, PicturesLimitsAndGroups) {
    struct Case {
        std::string name;
        bool picture;
    };
    for (const auto& c : std::vector<Case>{{"IMG_0001.JPG", true}, {"a.jpeg", true}, {"b.WebP", true},
                                           {"c.heic", true}, {".png", true}, {"png", false}, {"x.tif", false},
                                           {"y.avif", false}, {"z.jpg.txt", false}, {"", false}})
        EXPECT_EQ(thumbs::looks_like_picture(c.name), c.picture) << c.name;

    std::vector<files::Entry> entries = {{"holiday.jpg", files::Kind::Dir, 0, 0, 0, ""}};
    for (int i = 0; i < 100; ++i)
        entries.push_back({fmt::format("/sdcard/p/{:03}.jpg", i), files::Kind::File, 1, 0, 0, ""});
    entries.push_back({"notes.txt", files::Kind::File, 1, 0, 0, ""});
    std::set<std::string> have;
    auto first = thumbs::wanted(entries, "/sdcard/p", true, have);
    ASSERT_EQ(first.size(), 72u);
    EXPECT_EQ(first.front(), "/sdcard/p/000.jpg");
    have.insert(first.begin(), first.end());
    auto rest = thumbs::wanted(entries, "/sdcard/p", true, have);
    ASSERT_EQ(rest.size(), 28u);
    EXPECT_EQ(rest.front(), "/sdcard/p/072.jpg");
    EXPECT_EQ(thumbs::wanted(entries, "/sdcard/p", false, std::set<std::string>{}).size(), 24u);

    struct GroupCase {
        size_t n;
        std::vector<size_t> sizes;
    };
    for (const auto& c : std::vector<GroupCase>{{0, {}}, {3, {1, 1, 1}}, {5, {2, 2, 1}}, {8, {2, 2, 2, 2}},
                                                {9, {3, 3, 3}}}) {
        std::vector<std::string> paths(c.n, "p");
        std::vector<size_t> sizes;
        for (const auto& g : thumbs::groups(paths)) sizes.push_back(g.size());
        EXPECT_EQ(sizes, c.sizes) << c.n;
    }
}

TEST_F(FilesOnPhone, ThumbnailsComeFromTheService) {
    // A PNG header is all the service needs to see a picture.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\0\0\x01\0", 24);
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        write(phone.sdcard() / "pics" / fmt::format("{}.png", i), png);
        paths.push_back(fmt::format("/sdcard/pics/{}.png", i));
    }
    write(phone.sdcard() / "pics" / "fake.png", "not a picture");
    paths.push_back("/sdcard/pics/fake.png");
    auto got = thumbs::fetch(phone.serial, paths);
    ASSERT_EQ(got.size(), 6u);
    std::set<std::string> fetched;
    for (const auto& [path, bytes] : got) {
        fetched.insert(path);
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
    EXPECT_FALSE(fetched.count("/sdcard/pics/fake.png"));

    world.set(phone.serial, "knob:refuse", "rpc");
    EXPECT_TRUE(thumbs::fetch(phone.serial, paths).empty());
}
