// The file manager's handlers: first on the record alone (notes, selection,
// sorting, the view mode), then against a simulated phone through the real
// jobs (listing by the service and by the shell, rename, trash and restore,
// new folder, paste, thumbnails).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/picture.hpp"
#include "app/app.hpp"
#include "app/handlers.hpp"
#include "base/helpers.hpp"
#include "files/ui/files_ui.hpp"
#include "streams/standby.hpp"
#include "support/files_driver.hpp"
#include "support/fixture.hpp"
#include "support/session_sim.hpp"

namespace fs = std::filesystem;
using filestest::Driver;
using files::Entry;
using files::Kind;

namespace {

Entry entry(std::string name, Kind kind = Kind::File, uint64_t size = 0, uint64_t mtime = 0) {
    Entry e;
    e.name = std::move(name);
    e.kind = kind;
    e.size = size;
    e.mtime = mtime;
    return e;
}

bool scrolls_to_top(const Driver& d) {
    for (const auto& r : d.requests)
        if (r.kind == WindowRequest::Kind::ScrollTo && r.text == "files-list" && r.y == 0) return true;
    return false;
}

// A record with a phone and a listed folder of five rows, no jobs to run.
App listed(const std::string& folder = "/sdcard/Download") {
    App app;
    app.serial = "NOPHONE";
    app.files_path = folder;
    app.files = {entry(folder + "/a.txt", Kind::File, 3), entry(folder + "/b.jpg", Kind::File, 1),
                 entry(folder + "/c", Kind::Dir), entry(folder + "/setup.apk", Kind::File, 9),
                 entry(folder + "/e.mp4", Kind::File, 5)};
    return app;
}

// No program can start here: these tests must not reach any phone, whatever
// the machine has installed.
class FilesHandlers : public ::testing::Test {
protected:
    session_test::SettingsScope settings;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override { ::setenv("PATH", "/nonexistent-vorn", 1); }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
};

}  // namespace

TEST_F(FilesHandlers, GoNeedsAPhoneAndAnAllowedFolder) {
    struct Case {
        std::string serial, path, note;
        bool job;
    };
    const Case cases[] = {
        {"", "/sdcard", "还没有连接的手机", false},
        {"", "/data", "还没有连接的手机", false},
        {"S", "/data", "只能浏览共享存储（/sdcard）和 /data/local/tmp", false},
        {"S", "/sdcard/../data", "只能浏览共享存储（/sdcard）和 /data/local/tmp", false},
        {"S", "/sdcard/Music", "正在读取…", true},
    };
    for (const auto& c : cases) {
        App app;
        app.serial = c.serial;
        app.files_hover = 1;
        Task t = app.files_go(c.path);
        EXPECT_EQ(app.files_note, c.note) << c.path;
        EXPECT_EQ(!t.empty(), c.job) << c.path;
        EXPECT_EQ(app.files_loading, c.job);
        EXPECT_EQ(app.files_path, "/sdcard") << "the path changes only when a listing arrives";
    }
}

TEST_F(FilesHandlers, ListingsTrimOrClearTheSelection) {
    App app = listed();
    Driver d(app);
    app.files_selected = {0, 1, 2, 3, 4};
    app.selection_anchor = 4;
    app.files_hover = 2;
    app.last_file_click = std::pair{size_t(1), Clock::now()};
    app.files_storage = std::pair<uint64_t, uint64_t>{10, 100};
    // The same folder, two rows fewer, no storage figure.
    d.send(msg::FilesListed{std::nullopt, "/sdcard/Download",
                            {entry("/sdcard/Download/z"), entry("/sdcard/Download/y", Kind::Dir), entry("/sdcard/Download/x")}});
    EXPECT_EQ(app.files_note, "3 项");
    EXPECT_EQ(app.files_selected, (std::set<size_t>{0, 1, 2}));
    EXPECT_FALSE(app.selection_anchor);
    EXPECT_FALSE(app.files_hover);
    EXPECT_FALSE(app.last_file_click);
    EXPECT_EQ(app.files_storage, (std::pair<uint64_t, uint64_t>{10, 100}));
    EXPECT_EQ(app.files[0].name, "/sdcard/Download/y") << "folders first";
    EXPECT_EQ(app.files[1].name, "/sdcard/Download/x");
    EXPECT_FALSE(scrolls_to_top(d));

    // Another folder: selection gone, list back at the top, new storage.
    d.send(msg::FilesListed{std::pair<uint64_t, uint64_t>{1, 2}, "/sdcard/Music", {}});
    EXPECT_TRUE(app.files_selected.empty());
    EXPECT_EQ(app.files_note, "0 项");
    EXPECT_TRUE(scrolls_to_top(d));
    EXPECT_EQ(app.files_storage, (std::pair<uint64_t, uint64_t>{1, 2}));

    app.files_loading = true;
    d.send(msg::FilesListFailed{"找不到目录 /sdcard/x"});
    EXPECT_FALSE(app.files_loading);
    EXPECT_EQ(app.files_note, "找不到目录 /sdcard/x");
    EXPECT_EQ(app.files_path, "/sdcard/Music");
}

TEST_F(FilesHandlers, ClicksSelectAndADoubleClickOpens) {
    App app = listed();
    Driver d(app);
    d.send(msg::FilesClick{3});
    EXPECT_EQ(app.files_selected, (std::set<size_t>{3}));
    ASSERT_TRUE(app.last_file_click);
    // The same row 400 ms later opens it: setup.apk is downloaded.
    app.last_file_click->second -= std::chrono::milliseconds(400);
    d.hold = filestest::is<msg::FilesDownload>;
    d.send(msg::FilesClick{3});
    EXPECT_EQ(app.files_note, "开始下载 setup.apk");
    ASSERT_EQ(d.held.size(), 1u);
    EXPECT_EQ(msg::get<msg::FilesDownload>(d.held[0]).path, "/sdcard/Download/setup.apk");
    EXPECT_FALSE(app.last_file_click);
    EXPECT_EQ(app.files_selected, (std::set<size_t>{3})) << "the second press does not select";

    // 501 ms: a new single click.
    d.held.clear();
    d.send(msg::FilesClick{1});
    app.last_file_click->second -= std::chrono::milliseconds(501);
    d.send(msg::FilesClick{1});
    EXPECT_TRUE(d.held.empty());
    EXPECT_TRUE(app.last_file_click);

    // A Control-click cancels a pending double click and never opens.
    app.ctrl_held = true;
    d.send(msg::FilesClick{1});
    EXPECT_FALSE(app.last_file_click);
    EXPECT_EQ(app.files_selected, (std::set<size_t>{}));
    app.ctrl_held = false;
    d.send(msg::FilesClick{1});
    EXPECT_TRUE(d.held.empty());

    // Hover and leave: leaving another row keeps the hover.
    d.send(msg::FilesHoverRow{4});
    d.send(msg::FilesLeaveRow{3});
    EXPECT_EQ(app.files_hover, 4u);
    d.send(msg::FilesLeaveRow{4});
    EXPECT_FALSE(app.files_hover);
    app.selection_anchor = 1;
    d.send(msg::FilesClearSelection{});
    EXPECT_TRUE(app.files_selected.empty());
    EXPECT_FALSE(app.selection_anchor);
}

TEST_F(FilesHandlers, OpenByKind) {
    App app = listed();
    Driver d(app);
    d.hold = [](const Message& m) { return filestest::is<msg::FilesDownload>(m); };
    d.send(msg::FilesOpen{99});
    EXPECT_EQ(app.files_note, "");
    d.send(msg::FilesOpen{2});  // the folder: listed
    EXPECT_TRUE(app.files_loading);
    EXPECT_EQ(app.files_note, "正在读取…");
    d.send(msg::FilesOpen{3});
    EXPECT_EQ(app.files_note, "开始下载 setup.apk");
    EXPECT_EQ(d.held.size(), 1u);
}

TEST_F(FilesHandlers, SortAndViewMode) {
    App app = listed();
    Driver d(app);
    app.files_selected = {1};
    d.send(msg::FilesSortBy{1});
    EXPECT_EQ(app.files_sort_key, 1);
    EXPECT_TRUE(app.files_sort_desc) << "size starts descending";
    EXPECT_EQ(files::label(app.files[0].name), "c") << "folders first";
    EXPECT_EQ(files::label(app.files[1].name), "setup.apk");
    EXPECT_TRUE(app.files_selected.empty());
    EXPECT_TRUE(scrolls_to_top(d));
    d.send(msg::FilesSortBy{1});
    EXPECT_FALSE(app.files_sort_desc);
    EXPECT_EQ(files::label(app.files[1].name), "b.jpg");
    d.send(msg::FilesSortBy{2});
    d.send(msg::FilesSortBy{0});
    EXPECT_EQ(app.files_sort_key, 0);
    EXPECT_FALSE(app.files_sort_desc);
    // Refused while a rename is edited; a column that does not exist is ignored.
    app.files_rename = std::pair<std::string, std::string>{"x", "y"};
    d.send(msg::FilesSortBy{1});
    EXPECT_EQ(app.files_sort_key, 0);
    app.files_rename.reset();
    d.send(msg::FilesSortBy{7});
    EXPECT_EQ(app.files_sort_key, 0);

    d.requests.clear();
    d.send(msg::SetFilesGrid{false});
    EXPECT_TRUE(d.requests.empty()) << "already the list";
    app.files_hover = 2;
    d.send(msg::SetFilesGrid{true});
    EXPECT_TRUE(app.files_grid);
    EXPECT_FALSE(app.files_hover);
    EXPECT_TRUE(scrolls_to_top(d));
}

TEST_F(FilesHandlers, NotesOfTheEditingActions) {
    App app = listed();
    Driver d(app);
    struct Case {
        Message m;
        std::string note;
    };
    const Case empty_selection[] = {
        {msg::FilesCutCopy{"cut"}, "先选要复制的行"},   {msg::FilesRenameStart{}, "先选一行"},
        {msg::FilesTrash{}, "先选要删的行"},            {msg::FilesPlan{}, "批量改名至少要选两行"},
        {msg::FilesPaste{}, "剪贴板是空的"},            {msg::FilesRestore{}, "没有可撤销的删除"},
    };
    for (auto c : empty_selection) {
        app.files_note.clear();
        d.send(c.m);
        EXPECT_EQ(app.files_note, c.note);
    }
    app.files_selected = {3, 0, 9};
    d.send(msg::FilesCutCopy{"cut"});
    EXPECT_EQ(app.files_note, "已剪切 2 项，切到目标目录后点粘贴");
    EXPECT_EQ(app.files_clipboard, (std::vector<std::string>{"/sdcard/Download/a.txt", "/sdcard/Download/setup.apk"}));
    EXPECT_EQ(app.files_clip_mode, "cut");
    d.send(msg::FilesCutCopy{"copy"});
    EXPECT_EQ(app.files_note, "已复制 2 项，切到目标目录后点粘贴");

    d.send(msg::FilesPlan{});
    EXPECT_EQ(app.files_batch, "a_{n}");
    app.files_selected = {1};
    d.send(msg::FilesRenameStart{});
    ASSERT_TRUE(app.files_rename);
    EXPECT_EQ(app.files_rename->first, "/sdcard/Download/b.jpg");
    EXPECT_EQ(app.files_rename->second, "b.jpg");
    d.send(msg::FilesRenameChanged{"   \t "});
    d.send(msg::FilesRename{});
    EXPECT_EQ(app.files_note, "名字不能为空");
    EXPECT_FALSE(app.files_rename) << "the bar closes";
    d.send(msg::FilesRenameChanged{"ignored"});
    EXPECT_FALSE(app.files_rename);
    app.files_rename = std::pair<std::string, std::string>{"/sdcard/Download/b.jpg", "../../data/x"};
    d.send(msg::FilesRename{});
    EXPECT_EQ(app.files_note, files_ui::BAD_NAME);
    app.files_rename = std::pair<std::string, std::string>{"/sdcard/Download/b.jpg", " b.jpg "};
    app.files_note.clear();
    d.send(msg::FilesRename{});
    EXPECT_EQ(d.pending_jobs(), 0u) << "the unchanged name does nothing";
    EXPECT_EQ(app.files_note, "");

    // Without a phone the jobs do not start; the editors still close.
    app.serial.clear();
    app.files_batch = "x{n}";
    app.files_selected = {0, 1};
    d.send(msg::FilesBatchRename{});
    EXPECT_FALSE(app.files_batch);
    EXPECT_EQ(app.files_selected.size(), 2u);
    d.send(msg::FilesTrash{});
    EXPECT_EQ(app.files_selected.size(), 2u) << "the selection stays without a phone";
    app.files_trashed = std::pair<std::string, std::string>{"/sdcard/.vorn-trash/1/a", "/sdcard/a"};
    d.send(msg::FilesRestore{});
    EXPECT_TRUE(app.files_trashed) << "the record stays without a phone";
    EXPECT_EQ(d.pending_jobs(), 0u);
}

// ---- against the simulated phone --------------------------------------------------

namespace {

class FileManagerOnPhone : public session_test::SessionSim {
protected:
    App app;
    std::unique_ptr<Driver> d;

    void SetUp() override {
        SessionSim::SetUp();
        app.serial = phone.serial;
        d = std::make_unique<Driver>(app);
    }
    void TearDown() override {
        d.reset();
        SessionSim::TearDown();
    }

    // Lists the folder and waits for the listing.
    void go(const std::string& path) {
        d->send(msg::FilesGo{path});
        ASSERT_TRUE(d->settle());
        ASSERT_FALSE(app.files_loading) << app.files_note;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (auto& e : app.files) out.push_back(files::label(e.name));
        return out;
    }
    size_t row_of(const std::string& label) const {
        for (size_t i = 0; i < app.files.size(); ++i)
            if (files::label(app.files[i].name) == label) return i;
        ADD_FAILURE() << "no row " << label;
        return SIZE_MAX;
    }
    // Every entry under the phone folder, with file contents, for exact comparisons.
    std::map<std::string, std::string> tree(const fs::path& root) {
        std::map<std::string, std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : simtest::slurp(e.path());
        return out;
    }
    void put(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
};

}  // namespace

TEST_F(FileManagerOnPhone, ListsFoldersByTheServiceAndByTheShell) {
    put(phone.sdcard() / "Download" / "report.pdf", "%PDF-1.4");
    fs::create_directories(phone.sdcard() / "Download" / "照片");
    for (bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "service");
        if (shell) world.set(phone.serial, "knob:refuse", "rpc");
        app.files_path = "/sdcard";
        go("/sdcard/Download/");
        EXPECT_EQ(labels(), (std::vector<std::string>{"照片", "report.pdf"}));
        EXPECT_EQ(app.files_note, "2 项");
        EXPECT_TRUE(app.files_path == "/sdcard/Download" || app.files_path == "/storage/emulated/0/Download")
            << app.files_path;
        ASSERT_TRUE(app.files_storage);
        EXPECT_GT(app.files_storage->second, 0u);
        EXPECT_EQ(app.files[1].size, 8u);
    }
    go("/sdcard/none");
    EXPECT_EQ(app.files_note, "找不到目录 /sdcard/none");
    EXPECT_EQ(labels().size(), 2u) << "a failed listing keeps what was shown";
}

TEST_F(FileManagerOnPhone, OpenRenameTrashAndRestoreChangeThePhoneExactly) {
    const std::string odd = "it's a\nfile name.txt";
    put(phone.sdcard() / "Documents" / "work" / odd, "content of the odd file");
    put(phone.sdcard() / "Documents" / "keep.txt", "keep");
    const auto before = tree(phone.sdcard());

    go("/sdcard/Documents");
    d->send(msg::FilesOpen{row_of("work")});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(labels(), std::vector<std::string>{odd});

    // Renamed to a name with a quote, a space and a line break of its own.
    const std::string renamed = "new 'name'\n2.txt";
    d->send(msg::FilesClick{0});
    d->send(msg::FilesRenameStart{});
    d->send(msg::FilesRenameChanged{renamed});
    d->send(msg::FilesRename{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已改名为 " + renamed);
    auto after_rename = before;
    after_rename.erase("Documents/work/" + odd);
    after_rename["Documents/work/" + renamed] = "content of the odd file";
    EXPECT_EQ(tree(phone.sdcard()), after_rename);

    // Trashed: gone from the folder, the folder listed again, undo offered.
    go(app.files_path);
    d->send(msg::FilesClick{row_of(renamed)});
    d->send(msg::FilesTrash{});
    ASSERT_TRUE(d->settle());
    EXPECT_TRUE(app.files.empty());
    ASSERT_TRUE(app.files_trashed);
    EXPECT_EQ(app.files_trashed->second, files::join(app.files_path, renamed));
    EXPECT_FALSE(fs::exists(phone.sdcard() / "Documents/work" / renamed));

    // Restored: the phone holds exactly what it held after the rename.
    d->send(msg::FilesRestore{});
    EXPECT_FALSE(app.files_trashed);
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已还原");
    auto now = tree(phone.sdcard());
    for (auto it = now.begin(); it != now.end();)
        it = it->first.starts_with(".vorn-trash") ? now.erase(it) : std::next(it);
    EXPECT_EQ(now, after_rename);
    d->send(msg::FilesRestore{});
    EXPECT_EQ(app.files_note, "没有可撤销的删除");
}

TEST_F(FileManagerOnPhone, ShellFallbackRenamesTrashesAndRestoresOddNames) {
    world.set(phone.serial, "knob:refuse", "rpc");
    const std::string odd = "it's a\nfile name.txt";
    put(phone.sdcard() / "Download" / odd, "odd");
    go("/sdcard/Download");
    ASSERT_EQ(labels(), std::vector<std::string>{odd});
    app.files_selected = {0};
    d->send(msg::FilesRenameStart{});
    d->send(msg::FilesRenameChanged{" o'k \n b.txt "});
    d->send(msg::FilesRename{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已改名为 o'k \n b.txt");
    EXPECT_EQ(simtest::slurp(phone.sdcard() / "Download" / "o'k \n b.txt"), "odd");
    go("/sdcard/Download");
    app.files_selected = {0};
    d->send(msg::FilesTrash{});
    ASSERT_TRUE(d->settle());
    EXPECT_FALSE(fs::exists(phone.sdcard() / "Download" / "o'k \n b.txt"));
    d->send(msg::FilesRestore{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已还原");
    EXPECT_EQ(simtest::slurp(phone.sdcard() / "Download" / "o'k \n b.txt"), "odd");
}

TEST_F(FileManagerOnPhone, NewFolderPasteAndBatchRename) {
    fs::create_directories(phone.sdcard() / "Download" / "新建文件夹");
    fs::create_directories(phone.sdcard() / "Download" / "新建文件夹 (2)");
    put(phone.sdcard() / "Download" / "IMG_1.jpg", "1");
    put(phone.sdcard() / "Download" / "IMG_2.png", "2");
    put(phone.sdcard() / "Download" / "notes", "3");
    go("/sdcard/Download");
    d->send(msg::FilesNewFolder{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已创建 新建文件夹 (3)");
    EXPECT_TRUE(fs::is_directory(phone.sdcard() / "Download" / "新建文件夹 (3)"));

    go("/sdcard/Download");
    app.files_selected = {row_of("IMG_1.jpg"), row_of("IMG_2.png"), row_of("notes")};
    d->send(msg::FilesCutCopy{"copy"});
    go("/sdcard/Music");
    d->send(msg::FilesPaste{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已复制 3 项");
    EXPECT_EQ(simtest::slurp(phone.sdcard() / "Music" / "notes"), "3");
    d->send(msg::FilesPaste{});
    EXPECT_EQ(app.files_note, "剪贴板是空的");

    go("/sdcard/Music");
    for (const char* l : {"IMG_1.jpg", "IMG_2.png", "notes"}) app.files_selected.insert(row_of(l));
    d->send(msg::FilesPlan{});
    d->send(msg::FilesBatchChanged{"{name}-{n}"});
    d->send(msg::FilesBatchRename{});
    EXPECT_TRUE(app.files_selected.empty());
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "已改名 3 项");
    for (const char* n : {"IMG_1-1.jpg", "IMG_2-2.png", "notes-3"})
        EXPECT_TRUE(fs::exists(phone.sdcard() / "Music" / n)) << n;

    // Cut and paste into the same folder: every item fails, nothing moves.
    go("/sdcard/Music");
    app.files_selected = {0, 1};
    d->send(msg::FilesCutCopy{"cut"});
    d->send(msg::FilesPaste{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(app.files_note, "完成 0 项，2 项失败");
    EXPECT_TRUE(app.files_clipboard.empty());
}

TEST_F(FileManagerOnPhone, ThumbnailsOfAHundredPicturesInTwoBatches) {
    std::vector<uint8_t> rgba(8 * 6 * 4, 200);
    auto png = picture::encode_png(8, 6, rgba);
    ASSERT_TRUE(png);
    for (int i = 0; i < 100; ++i) put(phone.sdcard() / "Pictures" / fmt::format("IMG_{:03}.png", i), *png);
    fs::create_directories(phone.sdcard() / "Pictures" / "holiday.jpg");
    app.files_grid = true;
    go("/sdcard/Pictures");
    EXPECT_EQ(app.thumbs.size(), 72u);
    EXPECT_TRUE(app.thumbs.contains("/sdcard/Pictures/IMG_000.png") ||
                app.thumbs.contains("/storage/emulated/0/Pictures/IMG_000.png"));
    for (auto& [path, picture] : app.thumbs) {
        EXPECT_TRUE(picture.valid());
        EXPECT_EQ(path.find("holiday"), std::string::npos);
    }
    go(app.files_path);
    EXPECT_EQ(app.thumbs.size(), 100u);
    auto thumb_requests = [&] {
        auto lines = log("rpc");
        return std::count(lines.begin(), lines.end(), "23");
    };
    const auto asked = thumb_requests();
    EXPECT_EQ(asked, 100);
    go(app.files_path);
    EXPECT_EQ(thumb_requests(), asked) << "nothing asked again";

    // Without the service no thumbnail comes, and the map stays.
    world.set(phone.serial, "knob:refuse", "rpc");
    app.thumbs.clear();
    go(app.files_path);
    EXPECT_TRUE(app.thumbs.empty());
}

// Every change the page makes shows in the listing at once, without going to
// the folder again; the job's note stays on the line and the selection stays
// on the same names although their rows move.
TEST_F(FileManagerOnPhone, TheListingShowsEveryChangeThePageMakes) {
    put(phone.sdcard() / "Download" / "b.txt", "b");
    put(phone.sdcard() / "Download" / "c.txt", "c");
    put(phone.sdcard() / "Music" / "song.mp3", "m");
    go("/sdcard/Download");
    using Labels = std::vector<std::string>;
    ASSERT_EQ(labels(), (Labels{"b.txt", "c.txt"}));
    auto select = [&](std::initializer_list<const char*> names) {
        app.files_selected.clear();
        for (const char* n : names) app.files_selected.insert(row_of(n));
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        Labels listed;
        std::string note;
    };
    const Step steps[] = {
        {"new folder", [&] { d->send(msg::FilesNewFolder{}); },
         {"新建文件夹", "b.txt", "c.txt"}, "已创建 新建文件夹"},
        {"rename", [&] {
             select({"b.txt"});
             d->send(msg::FilesRenameStart{});
             d->send(msg::FilesRenameChanged{"a.txt"});
             d->send(msg::FilesRename{});
         },
         {"新建文件夹", "a.txt", "c.txt"}, "已改名为 a.txt"},
        {"batch rename", [&] {
             select({"a.txt", "c.txt"});
             d->send(msg::FilesPlan{});
             d->send(msg::FilesBatchChanged{"x{n}"});
             d->send(msg::FilesBatchRename{});
         },
         {"新建文件夹", "x1.txt", "x2.txt"}, "已改名 2 项"},
        {"trash", [&] { select({"x1.txt"}); d->send(msg::FilesTrash{}); }, {"新建文件夹", "x2.txt"}, "已移入回收站 1 项"},
        {"undo", [&] { d->send(msg::FilesRestore{}); }, {"新建文件夹", "x1.txt", "x2.txt"}, "已还原"},
        {"paste", [&] {
             go("/sdcard/Music");
             select({"song.mp3"});
             d->send(msg::FilesCutCopy{"cut"});
             go("/sdcard/Download");
             d->send(msg::FilesPaste{});
         },
         {"新建文件夹", "song.mp3", "x1.txt", "x2.txt"}, "已移动 1 项"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_TRUE(d->settle());
        EXPECT_EQ(labels(), s.listed);
        EXPECT_EQ(app.files_note, s.note) << "the job's note stays";
        EXPECT_FALSE(app.files_loading);
    }

    // The selection follows its names when rows move: c.txt was row 1 before
    // the new folder came first.
    go("/sdcard/Download");
    select({"x2.txt"});
    d->send(msg::FilesNewFolder{});
    ASSERT_TRUE(d->settle());
    EXPECT_EQ(labels(), (Labels{"新建文件夹", "新建文件夹 (2)", "song.mp3", "x1.txt", "x2.txt"}));
    EXPECT_EQ(app.files_selected, (std::set<size_t>{row_of("x2.txt")}));

    // A listing again that arrives after the user went to another folder is
    // dropped: the new folder stays shown.
    d->hold = [](const Message& m) {
        const auto* listed = msg::get_if<msg::FilesListed>(&m);
        return listed && listed->refresh;
    };
    d->send(msg::FilesNewFolder{});
    ASSERT_TRUE(d->settle());
    ASSERT_EQ(d->held.size(), 1u);
    go("/sdcard/Music");
    d->release();
    EXPECT_EQ(labels(), (Labels{}));
    EXPECT_TRUE(app.files_path.ends_with("/Music")) << app.files_path;
    EXPECT_EQ(app.files_note, "0 项");
}
