// The file manager's rules as tables, and its views headless: what the
// panel draws for a state, which message each control sends.

#include "files/ui/files_ui.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <map>

#include "app/view.hpp"
#include "base/helpers.hpp"
#include "files/thumbs.hpp"
#include "gui/node.hpp"
#include "gui/testing.hpp"

using files::Entry;
using files::Kind;

namespace {

Entry entry(std::string name, Kind kind = Kind::File, uint64_t size = 0) {
    Entry e;
    e.name = std::move(name);
    e.kind = kind;
    e.size = size;
    return e;
}

}  // namespace

TEST(FilesSelection, ClickWithShiftAndControl) {
    using Set = std::set<size_t>;
    struct Case {
        const char* what;
        Set selected;
        std::optional<size_t> anchor;
        size_t row;
        bool control, shift;
        Set want;
        std::optional<size_t> want_anchor;
    };
    const Case cases[] = {
        {"shift without anchor selects the row alone", {}, {}, 3, false, true, {3}, 3},
        {"shift below the anchor selects the range", {3}, 3, 6, false, true, {3, 4, 5, 6}, 3},
        {"shift above the anchor selects up to it", {3, 4, 5, 6}, 3, 1, false, true, {1, 2, 3}, 3},
        {"shift with control is a range too", {9}, 2, 4, true, true, {2, 3, 4}, 2},
        {"control adds", {1}, 1, 4, true, false, {1, 4}, 4},
        {"control on the only selected empties, anchor stays on it", {4}, 1, 4, true, false, {}, 4},
        {"plain click on the only selected changes nothing", {2}, 2, 2, false, false, {2}, 2},
        {"plain click on one of several keeps only it", {1, 2, 5}, 1, 2, false, false, {2}, 2},
        {"plain click elsewhere replaces", {1, 2}, 1, 7, false, false, {7}, 7},
    };
    for (const auto& c : cases) {
        Set s = c.selected;
        auto a = c.anchor;
        files_ui::click_selection(s, a, c.row, c.control, c.shift);
        EXPECT_EQ(s, c.want) << c.what;
        EXPECT_EQ(a, c.want_anchor) << c.what;
    }
}

TEST(FilesSelection, DoubleClickWithinFiveHundredMilliseconds) {
    const Instant t0 = Clock::now();
    struct Case {
        std::optional<std::pair<size_t, Instant>> last;
        size_t row;
        Instant now;
        bool want;
    };
    const Case cases[] = {
        {std::pair{size_t(4), t0}, 4, t0 + std::chrono::milliseconds(500), true},
        {std::pair{size_t(4), t0}, 4, t0 + std::chrono::microseconds(500999), true},  // whole milliseconds
        {std::pair{size_t(4), t0}, 4, t0 + std::chrono::milliseconds(501), false},
        {std::pair{size_t(4), t0}, 5, t0 + std::chrono::milliseconds(10), false},
        {std::nullopt, 4, t0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(files_ui::double_click(c.last, c.row, c.now), c.want);
}

TEST(FilesSelection, PrunedToTheNewListingAndPathsInRowOrder) {
    std::set<size_t> s{0, 1, 2, 3, 4};
    std::optional<size_t> anchor = 4;
    files_ui::prune_selection(s, anchor, 3);
    EXPECT_EQ(s, (std::set<size_t>{0, 1, 2}));
    EXPECT_FALSE(anchor);

    const std::vector<Entry> rows{entry("/sdcard/a"), entry("b.txt"), entry("/sdcard/x/c d")};
    EXPECT_EQ(files_ui::selected_paths(rows, "/sdcard/x", {2, 0, 9}),
              (std::vector<std::string>{"/sdcard/x/a", "/sdcard/x/c d"}));
    EXPECT_EQ(files_ui::selected_labels(rows, {1, 2}), (std::vector<std::string>{"b.txt", "c d"}));

    for (const char* bad : {"", ".", "..", "a/b", "/x"}) EXPECT_FALSE(files_ui::usable_name(bad)) << bad;
    for (const char* good : {"a.txt", "it's a\nname", "...", " x"}) EXPECT_TRUE(files_ui::usable_name(good)) << good;
}

TEST(FilesOrder, SortColumnsFlipOrStartByKind) {
    using K = files::SortKey;
    struct Case {
        K current;
        bool desc;
        K pressed;
        K key;
        bool want_desc;
    };
    const Case cases[] = {
        {K::Name, false, K::Size, K::Size, true},  {K::Size, true, K::Size, K::Size, false},
        {K::Time, true, K::Name, K::Name, false},  {K::Name, false, K::Name, K::Name, true},
        {K::Size, false, K::Time, K::Time, true},
    };
    for (const auto& c : cases) {
        auto [key, desc] = files_ui::next_sort(c.current, c.desc, c.pressed);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(desc, c.want_desc);
    }
}

TEST(FilesLayout, GridColumnsFromTheWindowWidth) {
    const std::pair<float, size_t> widths[] = {{0, 1}, {320, 1}, {473, 1}, {474, 2}, {609, 2}, {610, 3}, {746, 4}};
    for (auto [w, n] : widths) EXPECT_EQ(files_ui::grid_columns(w), n) << w;

    auto window = [](WindowKind kind, float width, bool minimized, bool maximized) {
        WindowEntry w;
        w.kind = kind;
        w.rect.width = width;
        w.minimized = minimized;
        w.maximized = maximized;
        return w;
    };
    struct Case {
        std::vector<WindowEntry> windows;
        float main, margin, want;
    };
    const Case cases[] = {
        {{}, 1280, 60, 1280},
        {{}, 200, 60, 320},
        {{window(WindowKind::FileManager, 600, false, false)}, 1280, 60, 600},
        {{window(WindowKind::FileManager, 600, false, true)}, 1280, 60, 1160},
        {{window(WindowKind::FileManager, 600, false, true)}, 1280, 900, 880},  // margin at most 200
        {{window(WindowKind::FileManager, 600, false, true)}, 1280, -5, 1280},
        {{window(WindowKind::FileManager, 500, false, false), window(WindowKind::FileManager, 700, true, false)},
         1280, 60, 500},
        {{window(WindowKind::FileManager, 500, false, false), window(WindowKind::PhoneApp, 700, false, false)},
         1280, 60, 500},
        {{window(WindowKind::PhoneApp, 700, false, false)}, 1000, 60, 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(files_ui::grid_width(c.windows, c.main, c.margin), c.want);
}

TEST(FilesLayout, StorageAndTransferBars) {
    struct Storage {
        uint64_t used, total;
        float filled, rest;
    };
    const Storage storage[] = {
        {0, 0, 0, 146}, {5, 0, 2, 144}, {0, 100, 0, 146}, {50, 100, 73, 73}, {300, 100, 146, 0}, {1, 1ull << 40, 2, 144},
    };
    for (const auto& c : storage) {
        auto [filled, rest] = files_ui::storage_bar(c.used, c.total);
        EXPECT_FLOAT_EQ(filled, c.filled) << c.used << "/" << c.total;
        EXPECT_FLOAT_EQ(rest, c.rest) << c.used << "/" << c.total;
    }
    struct Pct {
        uint64_t done, total;
        uint32_t pct;
        float filled, rest;
    };
    const Pct pcts[] = {
        {0, 0, 0, 0, 110},    {5, 0, 0, 0, 110},  {1, 200, 1, 1.1f, 108.9f},  // 0.5 rounds away from zero
        {1, 3, 33, 36.3f, 73.7f}, {100, 100, 100, 110, 0}, {150, 100, 150, 165, 0},
    };
    for (const auto& c : pcts) {
        EXPECT_EQ(files_ui::transfer_pct(c.done, c.total), c.pct) << c.done << "/" << c.total;
        auto [filled, rest] = files_ui::transfer_bar(c.pct);
        EXPECT_NEAR(filled, c.filled, 1e-4);
        EXPECT_NEAR(rest, c.rest, 1e-4);
    }
    EXPECT_EQ(files_ui::transfer_pct(UINT64_MAX, 1), UINT32_MAX);
    EXPECT_EQ(files_ui::shown_transfers(4), (std::vector<size_t>{3, 2, 1}));
    EXPECT_EQ(files_ui::shown_transfers(1), (std::vector<size_t>{0}));
    EXPECT_TRUE(files_ui::shown_transfers(0).empty());
}

TEST(FilesLayout, TimeColumn) {
    const int64_t now = int64_t(stamp());
    auto tm_now = local_tm(now);
    ASSERT_TRUE(tm_now);
    // Noon on 7 March of this year and of last year, local time.
    std::tm march = *tm_now;
    march.tm_mon = 2;
    march.tm_mday = 7;
    march.tm_hour = 9;
    march.tm_min = 5;
    march.tm_sec = 0;
    march.tm_isdst = -1;
    const int64_t this_year = int64_t(::mktime(&march));
    march.tm_year -= 1;
    march.tm_isdst = -1;
    const int64_t last_year = int64_t(::mktime(&march));
    struct Case {
        uint64_t birth, mtime;
        std::string want;
    };
    const Case cases[] = {
        {0, 0, "—"},
        {uint64_t(this_year), 0, "03-07 09:05"},
        {0, uint64_t(this_year), "03-07 09:05"},
        {uint64_t(this_year), uint64_t(last_year), "03-07 09:05"},  // birth wins
        {uint64_t(last_year), 0, fmt::format("{:04}-03-07", tm_now->tm_year + 1900 - 1)},
    };
    for (const auto& c : cases) {
        Entry e = entry("x");
        e.birth = c.birth;
        e.mtime = c.mtime;
        EXPECT_EQ(files_ui::time_text(e, now), c.want) << c.birth << " " << c.mtime;
    }
}

TEST(FilesEntries, GlyphsAndRowActions) {
    struct Case {
        Entry e;
        std::string glyph;
        files_ui::RowAction action;
    };
    using A = files_ui::RowAction;
    const Case cases[] = {
        {entry("/sdcard/DCIM", Kind::Dir), "📁", A::Open},
        {entry("/sdcard/holiday.jpg", Kind::Dir), "📁", A::Open},
        {entry("/sdcard/a.jpg", Kind::Link), "🔗", A::View},
        {entry("/sdcard/IMG_1.JPG"), "🖼", A::View},
        {entry("/sdcard/a.tar.gz"), "🗜", A::Download},
        {entry("/sdcard/a.jpg.txt"), "📄", A::View},
        {entry("/sdcard/clip.MP4"), "🎬", A::Play},
        {entry("song.flac"), "🎵", A::Play},
        {entry("/sdcard/setup.apk"), "📦", A::Download},
        {entry("/sdcard/doc.pdf"), "📕", A::View},
        {entry("/sdcard/zip"), "📄", A::Download},
        {entry("zip"), "🗜", A::Download},
        {entry(""), "📄", A::Download},
        {entry("/sdcard/x.tif"), "🖼", A::View},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files_ui::glyph(c.e), c.glyph) << c.e.name;
        EXPECT_EQ(files_ui::row_action(c.e), c.action) << c.e.name;
    }
    EXPECT_EQ(files_ui::action_label(A::Open), "打开");
    EXPECT_EQ(files_ui::action_label(A::Download), "下载");
    EXPECT_EQ(files_ui::display_name("a\nb\tc"), "a b c");
}

TEST(FilesEntries, DropTargetAndPlaces) {
    EXPECT_EQ(files_ui::drop_target(false, "/sdcard/DCIM"), "/sdcard/Download");
    EXPECT_EQ(files_ui::drop_target(true, "/sdcard/DCIM/x"), "/sdcard/DCIM/x");
    EXPECT_STREQ(files_ui::PLACES[0].path, "/sdcard/Download");
    EXPECT_STREQ(files_ui::PLACES[5].label, "临时");
}

TEST(FilesEntries, RenamePlans) {
    struct Case {
        std::vector<std::string> labels;
        std::string pattern;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"IMG_1.jpg", "IMG_2.png", "notes"}, "trip_{n}", {"trip_1.jpg", "trip_2.png", "trip_3"}},
        {{"IMG_1.jpg", "IMG_2.png", "notes"}, "{name}-{n}", {"IMG_1-1.jpg", "IMG_2-2.png", "notes-3"}},
        {{".bashrc", "a."}, "x{n}", {"x1.bashrc", "x2"}},
        {{"a.b.c"}, "{name}{name}", {"a.ba.b.c"}},
    };
    for (const auto& c : cases) {
        auto plan = files::batch_plan(c.labels, c.pattern);
        ASSERT_EQ(plan.size(), c.want.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].first, c.labels[i]);
            EXPECT_EQ(plan[i].second, c.want[i]);
        }
    }
    EXPECT_EQ(files::batch_pattern("IMG_0001.jpg"), "IMG_0001_{n}");
}

TEST(FilesThumbs, HundredPicturesComeInBatchesOfSeventyTwoThenTwentyEight) {
    std::vector<Entry> rows{entry("/sdcard/P/holiday.jpg", Kind::Dir), entry("/sdcard/P/notes.txt")};
    for (int i = 0; i < 100; ++i) rows.push_back(entry(fmt::format("/sdcard/P/IMG_{:03}.jpg", i)));
    for (bool grid : {true, false}) {
        std::map<std::string, int> have;
        std::vector<size_t> batches;
        for (auto paths = thumbs::wanted(rows, "/sdcard/P", grid, have); !paths.empty();
             paths = thumbs::wanted(rows, "/sdcard/P", grid, have)) {
            EXPECT_EQ(paths.front(), fmt::format("/sdcard/P/IMG_{:03}.jpg", have.size()));
            batches.push_back(paths.size());
            for (auto& p : paths) have[p] = 1;
        }
        const std::vector<size_t> want = grid ? std::vector<size_t>{72, 28} : std::vector<size_t>{24, 24, 24, 24, 4};
        EXPECT_EQ(batches, want);
    }
}

// ---- the views headless ------------------------------------------------------------

namespace {

// Every text drawn in a tree, in order.
void texts(const gui::Node& n, std::vector<std::string>& out) {
    if (n.kind == gui::Element::Kind::Text) out.push_back(n.content);
    for (const auto& c : n.children) texts(c.node(), out);
}

bool has_text(const gui::Element& root, const std::string& wanted) {
    std::vector<std::string> all;
    texts(root.node(), all);
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

App listed_app(size_t rows) {
    App app;
    app.serial = "S";
    app.files_path = "/sdcard/Download";
    for (size_t i = 0; i < rows; ++i) app.files.push_back(entry(fmt::format("/sdcard/Download/file {}.bin", i), Kind::File, i));
    app.files.push_back(entry("/sdcard/Download/sub", Kind::Dir));
    app.files_storage = std::pair<uint64_t, uint64_t>{1, 4096};
    return app;
}

std::vector<Message> app_messages(const std::vector<gui::Message>& out) {
    std::vector<Message> m;
    for (auto& any : out)
        if (auto* p = std::any_cast<Message>(&any)) m.push_back(*p);
    return m;
}

}  // namespace

TEST(FilesView, PageAndWindowForms) {
    App app = listed_app(3);
    auto page = view_files_page(app);
    auto window = view_files_window_body(app, {800, 500});
    gui::testing::measure(page, {1000, 700});
    EXPECT_TRUE(has_text(page, "文件"));
    EXPECT_TRUE(has_text(page, "4 项"));
    EXPECT_TRUE(has_text(page, "×"));
    EXPECT_FALSE(has_text(window, "文件"));
    EXPECT_FALSE(has_text(window, "×"));
    EXPECT_TRUE(has_text(page, "1 B / 4.0 KB"));
    EXPECT_FALSE(page.node().style.backgrounds.empty());
    EXPECT_TRUE(window.node().style.backgrounds.empty());
    for (const char* t : {"位置", "Download", "临时", "存储", "复制", "粘贴", "批量改名", "＋文件夹", "删除", "缩略图"})
        EXPECT_TRUE(has_text(window, t)) << t;
    EXPECT_FALSE(has_text(window, "撤销删除"));
    app.files_trashed = std::pair<std::string, std::string>{"/t/x", "/x"};
    app.files_storage.reset();
    EXPECT_TRUE(has_text(view_files_window_body(app, {}), "撤销删除"));
    EXPECT_TRUE(has_text(view_files_window_body(app, {}), "正在读取…"));
}

namespace {

const gui::Node* find_text(const gui::Node& n, const std::string& wanted) {
    if (n.kind == gui::Element::Kind::Text && n.content == wanted) return &n;
    for (const auto& c : n.children)
        if (auto* f = find_text(c.node(), wanted)) return f;
    return nullptr;
}

const gui::Node* find_id(const gui::Node& n, const std::string& id) {
    if (n.id == id) return &n;
    for (const auto& c : n.children)
        if (auto* f = find_id(c.node(), id)) return f;
    return nullptr;
}

gui::Point middle(const gui::Node* n) { return {n->screen.x + n->screen.width / 2, n->screen.y + n->screen.height / 2}; }

template <class M>
std::optional<M> first_of(const std::vector<Message>& ms) {
    for (auto& m : ms)
        if (auto* p = msg::get_if<M>(&m)) return *p;
    return std::nullopt;
}

}  // namespace

TEST(FilesView, RowsAreBuiltOnlyInViewAndSendTheirMessages) {
    App app = listed_app(5000);
    gui::Element root;
    gui::testing::Headless ui([&] { return root = view_files_window_body(app, {}); }, {1000, 700});
    ui.frame();
    const gui::Node* list = find_id(root.node(), "files-list");
    ASSERT_TRUE(list);
    const size_t built = list->children[0].node().children.size();
    EXPECT_GT(built, 5u);
    EXPECT_LT(built, 40u) << "only the rows in view are built";

    auto* row0 = find_text(root.node(), "file 0.bin");
    ASSERT_TRUE(row0);
    auto click = first_of<msg::FilesClick>(app_messages(ui.click(middle(row0))));
    ASSERT_TRUE(click);
    EXPECT_EQ(click->row, 0u);

    auto* size_cell = find_text(root.node(), "大小");
    ASSERT_TRUE(size_cell);
    auto sort = first_of<msg::FilesSortBy>(app_messages(ui.click(middle(size_cell))));
    ASSERT_TRUE(sort);
    EXPECT_EQ(sort->column, 1);

    auto* toggle = find_text(root.node(), "缩略图");
    ASSERT_TRUE(toggle);
    auto grid = first_of<msg::SetFilesGrid>(app_messages(ui.click(middle(toggle))));
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->grid);

    // Scrolled far down, the rows there are built and the first ones are gone.
    auto* list_area = find_id(root.node(), "files-list");
    ui.move_to(middle(list_area));
    for (int i = 0; i < 30; ++i) ui.wheel(-1);
    ui.frame();
    EXPECT_FALSE(find_text(root.node(), "file 0.bin"));
    EXPECT_TRUE(find_text(root.node(), "file 60.bin"));
}

TEST(FilesView, ShortListGridAndTransfers) {
    App app = listed_app(2);
    gui::Element root;
    gui::testing::Headless ui([&] { return root = view_files_window_body(app, {}); }, {1000, 700});
    ui.frame();
    // The folder's button opens it; below the rows the press clears the selection.
    auto* open = find_text(root.node(), "打开");
    ASSERT_TRUE(open);
    auto go = first_of<msg::FilesGo>(app_messages(ui.click(middle(open))));
    ASSERT_TRUE(go);
    EXPECT_EQ(go->path, "/sdcard/Download/sub");
    auto* list = find_id(root.node(), "files-list");
    auto below = app_messages(ui.click({middle(list).x, list->screen.y + list->screen.height - 20}));
    EXPECT_TRUE(first_of<msg::FilesClearSelection>(below));
    EXPECT_FALSE(first_of<msg::FilesClick>(below));

    // Four transfers: the last three, newest first; running ones can be cancelled.
    for (int i = 0; i < 4; ++i) {
        transfers::Transfer t;
        t.file_name = fmt::format("t{}.bin", i);
        t.direction = i % 2 ? "down" : "up";
        t.status = i == 3 ? "传输中" : "完成";
        t.done = 50;
        t.total = 200;
        app.transfers.push_back(t);
    }
    app.transfer_history = {"old line"};
    ui.frame();
    EXPECT_FALSE(find_text(root.node(), "t0.bin"));
    auto* newest = find_text(root.node(), "t3.bin");
    auto* older = find_text(root.node(), "t1.bin");
    ASSERT_TRUE(newest && older);
    EXPECT_LT(newest->screen.y, older->screen.y);
    EXPECT_TRUE(find_text(root.node(), "传输中 25% · 50 B"));
    EXPECT_FALSE(find_text(root.node(), "· old line")) << "no history while transfers are listed";
    auto* cancel = find_text(root.node(), "取消");
    ASSERT_TRUE(cancel);
    auto failed = first_of<msg::TransferFailed>(app_messages(ui.click(middle(cancel))));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->row, 3u);
    EXPECT_EQ(failed->error, "已取消");

    // The grid: tiles of the window's width, columns by the rule.
    app.files_grid = true;
    WindowEntry w;
    w.kind = WindowKind::FileManager;
    w.rect.width = 610;
    app.windows = {w};
    for (int i = 0; i < 5; ++i) app.files.push_back(entry(fmt::format("/sdcard/Download/p{}.png", i)));
    ui.frame();
    // Rows of three: file 0, file 1, sub / p0, p1, p2 / p3, p4.
    auto* p0 = find_text(root.node(), "p0.png");
    auto* p2 = find_text(root.node(), "p2.png");
    auto* p3 = find_text(root.node(), "p3.png");
    ASSERT_TRUE(p0 && p2 && p3);
    EXPECT_EQ(p2->screen.y, p0->screen.y) << "three tiles in a row at 610";
    EXPECT_GT(p2->screen.x, p0->screen.x);
    EXPECT_GT(p3->screen.y, p0->screen.y);
    EXPECT_TRUE(find_text(root.node(), "8 项"));
    EXPECT_TRUE(find_text(root.node(), "双击打开"));
}
