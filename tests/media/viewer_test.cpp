// The viewer's documents: kinds, text decoding, the page cache, the status
// line and the window's rules as tables; computer pictures, texts and PDFs
// through pdftoppm; a 20-page PDF on the simulated phone paged to page 12
// without the others; and a corpus of damaged files.

#include "media/viewer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/config.hpp"
#include "link/auth.hpp"
#include "media/shot.hpp"
#include "support/media_files.hpp"
#include "support/session_sim.hpp"
#include "support/update_scratch.hpp"

namespace {

struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        char tmpl[] = "/tmp/vorn-viewer-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string png_of(uint32_t w, uint32_t h) {
    shot::Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)};
    return *shot::encode_png(p);
}

viewer::Page page_of(uint32_t w, uint32_t h) { return viewer::Page::make("x", w, h); }

}  // namespace

TEST(ViewerKinds, NamesPathsAndKinds) {
    struct Case {
        std::string name;
        std::optional<uint32_t> kind;
    };
    const Case kinds[] = {{"Photo.JPG", 1}, {"book.pdf", 2}, {"md", 5},      {"README", std::nullopt},
                          {"a.tar.gz", std::nullopt}, {"x.HEIC", 1}, {"main.go", 5}, {"clip.mp4", std::nullopt}};
    for (auto& c : kinds) EXPECT_EQ(viewer::kind_of(c.name), c.kind) << c.name;

    struct PathCase {
        std::string path;
        bool phone;
    };
    const PathCase paths[] = {{"/sdcard", true},           {"/sdcard/DCIM/a.jpg", true}, {"/storage/", true},
                              {"/storage/emulated/0/x", true}, {"/data/local/tmp", true}, {"/data/local/tmp/y", true},
                              {"/storage", false},         {"/sdcardx", false},          {"/data/local/tmpx", false},
                              {"/home/u/sdcard/a", false}};
    for (auto& c : paths) EXPECT_EQ(viewer::looks_like_phone_path(c.path), c.phone) << c.path;
    EXPECT_EQ(viewer::name_of("/a/b.txt"), "b.txt");
    EXPECT_EQ(viewer::name_of("b.txt"), "b.txt");
    EXPECT_EQ(viewer::name_of("/a/"), "");
}

TEST(ViewerText, DecodingAndLines) {
    struct Case {
        std::string bytes;
        std::string text;
        std::string label;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFhi", "hi", "UTF-8"},
        {"plain 中文", "plain 中文", "UTF-8"},
        {std::string("\xFF\xFEh\0i\0", 6), "hi", "UTF-16LE"},
        {std::string("\xFE\xFF\0h\0i", 6), "hi", "UTF-16BE"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600", "UTF-16LE"},
        {std::string("\xFF\xFE\x00\xD8h\0", 6), "\uFFFDh", "UTF-16LE"},
        {std::string("\xFF\xFEh", 3), "\uFFFD", "UTF-16LE"},
        {"\xC4\xE3\xBA\xC3", "你好", "GB18030"},
        {"\xC4\xE3\xBA", "你\uFFFD", "GB18030"},
        {"\xEF\xBB\xBF\xFF", "\uFFFD", "UTF-8"},
    };
    for (auto& c : cases) EXPECT_EQ(viewer::decode_text(c.bytes), std::pair(c.text, c.label)) << c.label;

    EXPECT_EQ(viewer::take_lines("a\tb\r\nc\n", 10), (std::vector<std::string>{"a    b", "c"}));
    EXPECT_EQ(viewer::take_lines("a\nb\nc", 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(viewer::take_lines("x\r", 5), (std::vector<std::string>{"x\r"}));
    EXPECT_TRUE(viewer::take_lines("", 5).empty());
}

TEST(ViewerPages, CacheStatusAndWindowRules) {
    viewer::Viewer v;
    v.info.kind = viewer::PDF;
    v.info.pages = 20;
    for (uint32_t n = 0; n < 8; ++n) v.remember(n, page_of(10, 10 + n));
    v.remember(8, page_of(30, 40));
    EXPECT_FALSE(v.cache.count(1));
    EXPECT_TRUE(v.cache.count(0));
    EXPECT_EQ(v.cache.size(), 8u);
    EXPECT_EQ(v.shown_size, (std::pair<uint32_t, uint32_t>{30, 40}));

    struct PageCase {
        uint32_t current;
        viewer::Action action;
        uint32_t page;
        uint32_t lands;
    };
    const PageCase pages[] = {{0, viewer::Action::PrevPage, 0, 0},   {5, viewer::Action::PrevPage, 0, 4},
                              {19, viewer::Action::NextPage, 0, 19}, {3, viewer::Action::NextPage, 0, 4},
                              {3, viewer::Action::GotoPage, 11, 11}};
    for (auto& c : pages) {
        v.current = c.current;
        EXPECT_EQ(viewer::page_after(v, c.action, c.page), c.lands);
    }
    // Paging to a page not in the cache makes it current at once, loading.
    EXPECT_FALSE(viewer::show_page(v, 11));
    EXPECT_EQ(v.current, 11u);
    EXPECT_TRUE(v.loading);
    ASSERT_TRUE(viewer::page_request(v, 11));
    EXPECT_EQ(viewer::page_request(v, 8), std::nullopt);
    viewer::take_page(v, 11, fail("手机没有回这一页"));
    EXPECT_EQ(v.page_error, "手机没有回这一页");
    EXPECT_FALSE(v.loading);
    EXPECT_TRUE(viewer::show_page(v, 8));
    EXPECT_EQ(v.page_error, "手机没有回这一页");
    // A late answer for a page the user has left is cached, but the viewer
    // stays where the user went.
    EXPECT_FALSE(viewer::show_page(v, 12));
    viewer::take_page(v, 11, page_of(5, 5));
    EXPECT_EQ(v.current, 12u);
    EXPECT_TRUE(v.loading);
    EXPECT_TRUE(viewer::show_page(v, 11));
    viewer::take_page(v, 12, fail("手机没有回这一页"));
    EXPECT_EQ(v.current, 11u);
    EXPECT_FALSE(v.loading);
    viewer::take_page(v, 11, page_of(5, 5));
    EXPECT_EQ(v.current, 11u);
    EXPECT_FALSE(v.page_error);
    EXPECT_FALSE(viewer::show_page(v, 500));
    EXPECT_EQ(v.current, 19u);

    struct ZoomCase {
        std::vector<viewer::Action> actions;
        viewer::ZoomMode mode;
        float zoom;
    };
    using A = viewer::Action;
    const ZoomCase zooms[] = {
        {{A::ZoomIn}, viewer::ZoomMode::Manual, 1.25f},
        {{A::ZoomOut}, viewer::ZoomMode::Manual, 0.75f},
        {std::vector<A>(20, A::ZoomIn), viewer::ZoomMode::Manual, 4.0f},
        {std::vector<A>(20, A::ZoomOut), viewer::ZoomMode::Manual, 0.25f},
        {{A::ZoomIn, A::Fit}, viewer::ZoomMode::Fit, 1.25f},
        {{A::ZoomOut, A::ActualSize}, viewer::ZoomMode::Manual, 1.0f},
    };
    for (auto& c : zooms) {
        viewer::Viewer z;
        for (auto a : c.actions) viewer::apply_zoom(z, a);
        EXPECT_EQ(z.zoom_mode, c.mode);
        EXPECT_FLOAT_EQ(z.zoom, c.zoom);
    }
    EXPECT_EQ(viewer::zoom_label(1.25f), "125%");
    v.zoom = 1.5f;
    EXPECT_EQ(viewer::manual_size(v), (std::pair<uint32_t, uint32_t>{8, 8}));

    viewer::Viewer s;
    s.info = {.kind = viewer::PDF, .pages = 300, .size = 5 * 1024 * 1024};
    s.origin.phone = viewer::PhoneLink{"h", "", 1};
    s.renderer = {viewer::Renderer::Phone, ""};
    s.render_ms = 840;
    EXPECT_EQ(s.status(), "PDF · 300 页 · 5.0 MB · 来自手机 · 手机渲染 · 840 ms");
    viewer::Viewer t;
    t.info = {.kind = viewer::TEXT, .size = 12595};
    t.renderer = {viewer::Renderer::Label, "文本解码"};
    t.render_ms = 3;
    t.note = "GB18030 · 显示前 5000 行";
    EXPECT_EQ(t.status(), "文本 · 12.3 KB · 本机 · 文本解码 · 3 ms · GB18030 · 显示前 5000 行");
    viewer::Viewer empty_pdf;
    empty_pdf.info.kind = viewer::PDF;
    empty_pdf.renderer = {viewer::Renderer::Label, "pdftoppm"};
    EXPECT_EQ(empty_pdf.status(), "PDF · 1 页 · 本机 · pdftoppm");

    struct KeyCase {
        int code;
        viewer::Key key;
    };
    const KeyCase keys[] = {{4, viewer::Key::Close},     {19, viewer::Key::PrevImage}, {21, viewer::Key::PrevImage},
                            {20, viewer::Key::NextImage}, {22, viewer::Key::NextImage}, {62, viewer::Key::Toggle},
                            {92, viewer::Key::PrevPage},  {93, viewer::Key::NextPage},  {66, viewer::Key::None}};
    for (auto& c : keys) EXPECT_EQ(viewer::key_action(c.code), c.key) << c.code;

    const std::vector<std::string> pics = {"/sdcard/a.jpg", "/sdcard/b.jpg"};
    EXPECT_EQ(viewer::step_picture(pics, "/sdcard/a.jpg", true).path, "/sdcard/b.jpg");
    EXPECT_EQ(viewer::step_picture(pics, "/sdcard/b.jpg", true).notice, "已经是最后一张");
    EXPECT_EQ(viewer::step_picture(pics, "/sdcard/a.jpg", false).notice, "已经是第一张");
    EXPECT_EQ(viewer::step_picture({}, "/sdcard/a.jpg", true).notice, "当前图片不在目录里");

    EXPECT_EQ(viewer::video_box(0, 1280, 800, 12), std::nullopt);
    EXPECT_EQ(viewer::video_box(NAN, 1280, 800, 12), std::nullopt);
    // 16:9 in 1280 x 800 with margin 12: the picture box is 1100 x 608, so
    // the picture is 1080.9 x 608 and the window 20 wider and 124 higher.
    auto box = viewer::video_box(16.f / 9.f, 1280, 800, 12);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->width, 608.f * 16.f / 9.f + 20.f, 1e-3);
    EXPECT_FLOAT_EQ(box->height, 732.f);
    EXPECT_NEAR(box->x, (1280.f - box->width) / 2.f, 1e-3);
    EXPECT_FLOAT_EQ(box->y, 56.f);
    // A tall picture in a tiny window keeps the smallest box.
    EXPECT_EQ(viewer::video_box(0.1f, 100, 100, 500), (viewer::Box{0, -20, 320, 304}));
}

TEST(ViewerLocal, PicturesTextsAndPdfPages) {
    Scratch s;
    update_test::EnvScope env{{"PATH", media_test::system_path()}};
    media_test::write_bytes(s.dir / "a.png", png_of(64, 48));
    auto pic = viewer::open((s.dir / "a.png").string(), std::nullopt);
    ASSERT_TRUE(pic) << pic.error();
    EXPECT_EQ(pic->info.kind, viewer::PICTURE);
    EXPECT_EQ(pic->info.width, 64u);
    ASSERT_TRUE(pic->cache.count(0));
    EXPECT_EQ(*pic->cache.at(0).bytes, png_of(64, 48));
    EXPECT_TRUE(pic->status().starts_with("图片 · 64×48 · "));

    media_test::write_bytes(s.dir / "notes.txt", "\xC4\xE3\xBA\xC3\n\tx\n");
    auto txt = viewer::open((s.dir / "notes.txt").string(), std::nullopt);
    ASSERT_TRUE(txt) << txt.error();
    EXPECT_EQ(txt->lines, (std::vector<std::string>{"你好", "    x"}));
    EXPECT_EQ(txt->note, "GB18030 · 显示前 5000 行");

    media_test::write_bytes(s.dir / "book.pdf", media_test::make_pdf(3));
    auto pdf = viewer::open((s.dir / "book.pdf").string(), std::nullopt);
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(pdf->info.pages, 3u);
    EXPECT_EQ(pdf->renderer.text(), "pdftoppm");
    ASSERT_TRUE(pdf->cache.count(0));
    // Scaled to 1600 on the long side, kept in shape (300 x 400 points).
    EXPECT_EQ(pdf->cache.at(0).height, 1600u);
    EXPECT_EQ(pdf->cache.at(0).width, 1200u);
    auto third = viewer::load_page(*pdf, 2);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(*third->bytes, *pdf->cache.at(0).bytes);
    EXPECT_FALSE(viewer::load_page(*pdf, 7));
    // No page file is left behind in the shared temporary folder.
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(fmt::format("orvane-page-{}-", ::getpid())));

    media_test::write_bytes(s.dir / "README", "words");
    EXPECT_EQ(viewer::open((s.dir / "README").string(), std::nullopt).error(), "不认识这个文件类型");
    EXPECT_TRUE(viewer::open((s.dir / "gone.png").string(), std::nullopt).error().starts_with("打不开 "));
    EXPECT_EQ(viewer::open("/sdcard/a.png", std::nullopt).error(), "手机没有连接，打不开手机上的文件");
    media_test::write_bytes(s.dir / "song.mp3", "ID3");
    EXPECT_EQ(viewer::open((s.dir / "song.mp3").string(), std::nullopt).error(), "不认识这个文件类型");

    // Without pdftoppm on PATH a PDF page says so.
    update_test::EnvScope no_tools{{"PATH", s.dir.string()}};
    EXPECT_TRUE(viewer::open((s.dir / "book.pdf").string(), std::nullopt)
                    .error()
                    .starts_with("没有 pdftoppm，本机打不开 PDF："));
}

TEST(ViewerLocal, DamagedFilesGetTheirErrors) {
    Scratch s;
    update_test::EnvScope env{{"PATH", media_test::system_path()}};
    auto jpeg = s.dir / "whole.jpg";
    ASSERT_TRUE(media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", jpeg.string()})
                    .success());
    const std::string png = png_of(200, 100), jpg = media_test::read_bytes(jpeg), pdf = media_test::make_pdf(4);
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // empty: it opens
    };
    const Case cases[] = {
        {"cut-header.png", png.substr(0, 20), "不是能解码的图片：PNG 文件头不完整"},
        {"cut-magic.png", png.substr(0, 5), "不是能解码的图片：不认识的图片格式"},
        {"empty.png", "", "不是能解码的图片：不认识的图片格式"},
        {"cut-data.png", png.substr(0, png.size() / 2), ""},
        {"cut.jpg", jpg.substr(0, 40), "不是能解码的图片：JPEG 里找不到尺寸"},
        {"garbage.jpg", "\xFF\xD8\xFF\x01garbage", "不是能解码的图片：JPEG 段落损坏"},
        {"cut.pdf", pdf.substr(0, pdf.size() / 3), "pdftoppm 渲染失败"},
        {"empty.pdf", "", "pdftoppm 渲染失败"},
    };
    for (auto& c : cases) {
        media_test::write_bytes(s.dir / c.name, c.bytes);
        auto opened = viewer::open((s.dir / c.name).string(), std::nullopt);
        EXPECT_EQ(opened.error(), c.error) << c.name;
    }
    // A picture whose data is cut opens (the header is whole); decoding it
    // later gives nothing rather than a crash.
    EXPECT_FALSE(shot::decode(png.substr(0, png.size() / 2)));
}

class ViewerPhone : public session_test::SessionSim {};

TEST_F(ViewerPhone, OpensAPhonePdfAndRendersPageTwelveAlone) {
    media_test::write_bytes(phone.sdcard() / "Documents/book.pdf", media_test::make_pdf(20));
    const viewer::PhoneLink link{host, auth::current().value_or(""), uint16_t(config::get().net_control_port + 6)};
    auto v = viewer::open("/sdcard/Documents/book.pdf", link);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->info.pages, 20u);
    EXPECT_EQ(v->renderer.text(), "手机渲染");
    EXPECT_TRUE(v->status().starts_with("PDF · 20 页 · ")) << v->status();

    auto target = viewer::page_after(*v, viewer::Action::GotoPage, 11);
    ASSERT_FALSE(viewer::show_page(*v, target));
    auto job = viewer::page_request(*v, target);
    ASSERT_TRUE(job);
    viewer::take_page(*v, target, viewer::load_page(*job, target));
    ASSERT_FALSE(v->page_error) << *v->page_error;
    EXPECT_EQ(v->current, 11u);
    ASSERT_TRUE(v->cache.count(11));
    EXPECT_TRUE(shot::decode(*v->cache.at(11).bytes));

    // The phone rendered the opening page and page 12, nothing else, and no
    // byte of the file was read.
    EXPECT_EQ(log("pages"), (std::vector<std::string>{"/sdcard/Documents/book.pdf 0", "/sdcard/Documents/book.pdf 11"}));
    for (auto& type : log("rpc")) EXPECT_NE(type, "20");

    // Damaged and missing phone files get the phone's own answer.
    media_test::write_bytes(phone.sdcard() / "cut.pdf", media_test::make_pdf(2).substr(0, 30));
    EXPECT_EQ(viewer::open("/sdcard/cut.pdf", link).error(), "PDF 里没有页面");
    EXPECT_EQ(viewer::open("/sdcard/none.png", link).error(), "没有这个文件");
    EXPECT_EQ(viewer::open("/sdcard/x.png", viewer::PhoneLink{"127.0.0.1", "", 1}).error(), "连不上手机端服务");

    // A phone text file is read in chunks.
    media_test::write_bytes(phone.sdcard() / "a.txt", "一\n二\n");
    auto text = viewer::open("/sdcard/a.txt", link);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->lines, (std::vector<std::string>{"一", "二"}));
}
