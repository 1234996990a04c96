// The launcher's app list: icons, the "apps" reply read from a scripted peer
// and from the simulated service, the digest, and the whole load job.

#include "panel/applist.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/session_sim.hpp"
#include "base/text.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

std::string png(int w, int h, std::array<uint8_t, 4> rgba) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + long(i));
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
    }, &out, w, h, 4, px.data(), w * 4);
    return out;
}

std::array<uint8_t, 4> pixel(const apps::Icon& icon, uint32_t x, uint32_t y) {
    const auto& px = icon.rgba();
    size_t i = (size_t(y) * icon.width() + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string block(const std::string& bytes) { return be32(uint32_t(bytes.size())) + bytes; }

// One loopback connection: reads the request line, answers with the bytes, closes.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::string reply) {
        auto [fd, port] = session_test::bind_loopback(SOCK_STREAM);
        fd_ = fd;
        port_ = port;
        ::listen(fd_, 1);
        thread_ = std::thread([this, reply = std::move(reply)] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char ch;
            while (::read(c, &ch, 1) == 1 && ch != '\n') request_ += ch;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~ScriptedPeer() {
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    const std::string& request() const { return request_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

std::string app(const std::string& component, const std::string& label, uint32_t argb, const std::string& icon) {
    return block(component) + block(label) + be32(argb) + block(icon);
}

}  // namespace

TEST(AppList, TileColours) {
    struct Case {
        uint32_t argb;
        apps::Tile tile;
    };
    for (auto [argb, tile] : {Case{0x00000000, {43, 52, 66}}, Case{0xFF000000, {0, 0, 0}},
                              Case{0x80102030, {16, 32, 48}}, Case{0x00102030, {16, 32, 48}}})
        EXPECT_EQ(apps::tile_of(argb), tile) << std::hex << argb;
}

TEST(AppList, IconsAreFlattenedAndRounded) {
    // Bytes that are no picture: the plain 32 × 32 square.
    for (const std::string& bytes : {std::string(), std::string("not a picture"), png(4, 4, {1, 2, 3, 4}).substr(0, 20)}) {
        auto icon = apps::rounded_icon(bytes, {1, 2, 3});
        ASSERT_TRUE(icon.decoded());
        EXPECT_EQ(icon.width(), 32u);
        EXPECT_EQ(icon.height(), 32u);
        EXPECT_EQ(pixel(icon, 0, 0), (std::array<uint8_t, 4>{70, 80, 95, 255}));
        EXPECT_EQ(pixel(icon, 31, 31), (std::array<uint8_t, 4>{70, 80, 95, 255}));
    }

    auto clear = apps::rounded_icon(png(100, 100, {200, 0, 0, 0}), apps::DEFAULT_TILE);
    ASSERT_EQ(clear.width(), 100u);
    struct Px {
        uint32_t x, y;
        uint8_t alpha;
    };
    for (auto [x, y, alpha] : {Px{0, 0, 0}, Px{23, 23, 255}, Px{50, 0, 255}, Px{99, 99, 0}, Px{99, 0, 0}, Px{0, 50, 255}}) {
        EXPECT_EQ(pixel(clear, x, y), (std::array<uint8_t, 4>{43, 52, 66, alpha})) << x << "," << y;
    }

    auto half = apps::rounded_icon(png(10, 10, {255, 0, 0, 128}), {0, 0, 255});
    // 32-bit floats, truncated: 0.498 × 255 is just below 127.
    EXPECT_EQ(pixel(half, 5, 5), (std::array<uint8_t, 4>{128, 0, 126, 255}));

    auto one = apps::rounded_icon(png(1, 1, {9, 9, 9, 255}), {0, 0, 0});
    EXPECT_EQ(pixel(one, 0, 0)[3], 0);

    auto copy = one;
    EXPECT_EQ(copy.id(), one.id());
    EXPECT_NE(half.id(), one.id());
}

TEST(AppList, LossyText) {
    EXPECT_EQ(text::lossy_utf8_per_byte("相机"), "相机");
    EXPECT_EQ(text::lossy_utf8_per_byte("a\xff" "b"), "a\xef\xbf\xbd" "b");
}

TEST(AppList, RepliesFromAScriptedPeer) {
    const std::string icon = png(8, 8, {0, 255, 0, 255});
    {
        ScriptedPeer peer(be32(3) + app("com.a/.Main", "甲", 0, icon) + app("com.b/.Main", "b\xff", 0xFF112233, "junk") +
                          block("com.c/.Main") + block("丙"));
        auto list = apps::fetch_at("127.0.0.1", peer.port(), std::string_view("tok"));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].component, "com.a/.Main");
        EXPECT_EQ(list[0].label, "甲");
        EXPECT_EQ(list[0].tile, apps::DEFAULT_TILE);
        EXPECT_EQ(list[0].icon.width(), 8u);
        EXPECT_FALSE(list[0].system);
        EXPECT_EQ(list[1].label, "b\xef\xbf\xbd");
        EXPECT_EQ(list[1].tile, (apps::Tile{0x11, 0x22, 0x33}));
        EXPECT_EQ(list[1].icon.width(), 32u);
        EXPECT_EQ(apps::progress(), (std::tuple<uint8_t, uint32_t, uint32_t>{3, 2, 3}));
    }
    {
        ScriptedPeer peer(be32(4001));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(apps::fetch_at("127.0.0.1", peer.port(), std::nullopt).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[apps] refusing an implausible app count 4001; the session token is probably stale\n");
        EXPECT_EQ(std::get<0>(apps::progress()), 2);
    }
    {
        ScriptedPeer peer(be32(4000) + app("com.a", "a", 0, icon));
        EXPECT_EQ(apps::fetch_at("127.0.0.1", peer.port(), std::nullopt).size(), 1u);
    }
    {
        ScriptedPeer peer(be32(0));
        EXPECT_TRUE(apps::fetch_at("127.0.0.1", peer.port(), std::nullopt).empty());
        EXPECT_EQ(apps::progress(), (std::tuple<uint8_t, uint32_t, uint32_t>{3, 0, 0}));
        EXPECT_EQ(peer.request(), "apps");
    }
    {
        // A block that claims more than 16 MiB ends the list there.
        ScriptedPeer peer(be32(2) + app("com.a", "a", 0, icon) + be32((16u << 20) + 1));
        EXPECT_EQ(apps::fetch_at("127.0.0.1", peer.port(), std::nullopt).size(), 1u);
    }
}

TEST(AppList, ProgressAndMarks) {
    apps::begin_load();
    EXPECT_TRUE(apps::loading());
    EXPECT_EQ(apps::progress(), (std::tuple<uint8_t, uint32_t, uint32_t>{1, 0, 0}));
    apps::set_listing();
    EXPECT_EQ(std::get<0>(apps::progress()), 2);
    apps::end_load();
    EXPECT_FALSE(apps::loading());
    EXPECT_EQ(std::get<0>(apps::progress()), 0);

    std::vector<proto::AppEntry> rpc_list = {{"com.a/.Main", "A", 0, "png"}, {" com.b ", "B", 0x102030, ""}};
    auto list = apps::to_apps(rpc_list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].tile, (apps::Tile{0, 0, 0}));  // no default tile on this path
    EXPECT_EQ(list[1].tile, (apps::Tile{0x10, 0x20, 0x30}));
    EXPECT_FALSE(list[0].icon.decoded());
    EXPECT_EQ(list[0].icon.encoded(), "png");

    apps::mark_system_apps(list, {"com.b"});
    EXPECT_EQ(list[0].system, false);
    EXPECT_EQ(list[1].system, true);
    apps::mark_phone_launches(list, {{"com.a", 7}});
    EXPECT_EQ(list[0].launches, 7u);
    EXPECT_EQ(list[1].launches, 0u);

    for (auto [in, out] : {std::pair<uint64_t, uint64_t>{0, 5}, {1, 5}, {60, 60}, {100000, 3600}})
        EXPECT_EQ(apps::check_period_secs(in), out);
}

class AppListPhone : public session_test::SessionSim {};

TEST_F(AppListPhone, ControlLineListAndDigest) {
    auto list = apps::fetch(host);
    auto camera = std::find_if(list.begin(), list.end(), [](auto& e) { return e.package() == "com.example.camera"; });
    ASSERT_NE(camera, list.end());
    EXPECT_EQ(camera->label, "相机");
    EXPECT_EQ(apps::progress(), (std::tuple<uint8_t, uint32_t, uint32_t>{3, list.size(), list.size()}));
    for (const auto& entry : list) {
        EXPECT_TRUE(entry.icon.decoded());
        EXPECT_GT(entry.icon.width(), 0u);
        // Rounded: the top-left corner is cut, the middle is opaque.
        EXPECT_EQ(pixel(entry.icon, 0, 0)[3], 0);
        EXPECT_EQ(pixel(entry.icon, entry.icon.width() / 2, entry.icon.height() / 2)[3], 255);
    }

    auto digest = apps::signature(host);
    EXPECT_FALSE(digest.empty());
    EXPECT_EQ(apps::signature(host), digest);
    EXPECT_EQ(apps::signature_job(host), digest);
    EXPECT_EQ(apps::signature_job("127.0.0.9"), std::nullopt);
}

TEST_F(AppListPhone, LoadJobReadsTheServiceListAndMarksIt) {
    auto list = apps::load_app_list(phone.serial);
    ASSERT_FALSE(list.empty());
    bool camera = false;
    for (const auto& entry : list) {
        ASSERT_TRUE(entry.system.has_value()) << entry.component;
        if (entry.package() == "com.example.camera") {
            camera = true;
            EXPECT_EQ(entry.label, "相机");
            EXPECT_FALSE(*entry.system);
            EXPECT_GT(entry.launches, 0u);
            EXPECT_FALSE(entry.icon.encoded().empty());
        }
    }
    EXPECT_TRUE(camera);
    EXPECT_FALSE(apps::loading());
    EXPECT_EQ(std::get<0>(apps::progress()), 0);
}

TEST(AppListLoad, NoPhoneGivesAnEmptyList) {
    session_test::SettingsScope scope;
    simtest::SimWorld world;
    EXPECT_TRUE(apps::load_app_list("no-such-phone").empty());
    EXPECT_FALSE(apps::loading());
}
