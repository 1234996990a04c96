// The version and update words of the real binary, run in a private HOME
// with the release feed as a local file the test writes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/proc.hpp"
#include "support/update_scratch.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using update_test::Scratch;

namespace {

struct Step {
    std::vector<std::string> args;
    // Written to the feed file before the run; "-" removes the file.
    std::optional<std::string> feed;
    int status;
    std::vector<std::string> out_has;  // in order
    std::string err;                   // the whole standard error; "*" skips the check
    bool record_kept = false;          // versions.json byte for byte as before
};

class CliVersion : public ::testing::Test {
protected:
    Scratch home;
    fs::path feed = home.dir() / "feed.json";
    fs::path record = home.dir() / ".local/share/android-vorn/versions.json";

    std::vector<std::string> env(bool with_home = true) const {
        // Without HOME the settings file would otherwise land in the working folder.
        return {with_home ? "HOME=" + home.dir().string() : "HOME=",
                "XDG_DATA_HOME=",
                "ANDROID_VORN_DATA=",
                "XDG_CONFIG_HOME=",
                "ANDROID_VORN_CONFIG=" + (home.dir() / "config.conf").string(),
                "VORN_CHANNEL=",
                "VORN_UPDATE_FEED=" + feed.string(),
                "DISPLAY=",
                "WAYLAND_DISPLAY="};
    }

    proc::Output client(std::vector<std::string> args, bool with_home = true) const {
        args.insert(args.begin(), VORN_CLIENT_BIN);
        return proc::run(args, {.timeout = 30s, .env = env(with_home)});
    }

    void play(const std::vector<Step>& runs) {
        for (const auto& r : runs) {
            const std::string what = fmt::format("{}", fmt::join(r.args, " "));
            if (r.feed == "-") {
                fs::remove(feed);
            } else if (r.feed) {
                home.put("feed.json", *r.feed);
            }
            const std::string before = Scratch::slurp(record);
            auto o = client(r.args);
            ASSERT_TRUE(o.started) << what;
            EXPECT_EQ(o.status, r.status) << what << "\n" << o.out << o.err;
            size_t from = 0;
            for (const auto& piece : r.out_has) {
                size_t at = o.out.find(piece, from);
                EXPECT_NE(at, std::string::npos) << what << ": no «" << piece << "» in\n" << o.out;
                if (at != std::string::npos) from = at + piece.size();
            }
            if (r.err != "*") {
                EXPECT_EQ(o.err, r.err) << what;
            }
            if (r.record_kept) {
                EXPECT_EQ(Scratch::slurp(record), before) << what;
            }
        }
    }
};

TEST_F(CliVersion, CheckDownloadAndMarkThroughOneRecord) {
    const std::string package = "package bytes\n";
    home.put("pkg/vorn_0.3.0.deb", package);
    // sha256 of "package bytes\n"
    auto sum = proc::run({"sha256sum", (home.dir() / "pkg/vorn_0.3.0.deb").string()});
    const std::string sha = sum.out.substr(0, 64);
    const std::string rec = record.string();
    const std::string created = "还没有版本记录，已创建 " + rec + "\n";
    const std::string downloaded = (home.dir() / "Downloads/android-vorn-updates/vorn_0.3.0.deb").string();
    const std::string mandatory_feed = fmt::format(
        R"({{"version": "0.3.0", "mandatory": true, "notes": "新功能", "url": "{}", "sha256": "{}"}})",
        (home.dir() / "pkg/vorn_0.3.0.deb").string(), sha);

    play({
        {{"--update-download"}, std::nullopt, 1, {}, created + "还没有可下载的版本：先跑 --update-check\n"},
        {{"--update-check"},
         R"({"version": "0.2.4"})",
         0,
         {"版本记录 " + rec + "\n", "更新源 " + feed.string() + "\n", "1 个发布 · 已是最新 · 检查于 "},
         ""},
        // A mandatory release no newer than the running one is no reason to stop.
        {{"--update-check"}, R"({"version": "0.2.0", "mandatory": true})", 0, {"更新源比本机旧"}, ""},
        {{"--update-check"},
         mandatory_feed,
         3,
         {"必须更新到 0.3.0", "\n更新说明 新功能\n下载：vorn-client --update-download\n必须更新：0.2.4 → 0.3.0\n"},
         ""},
        // A failed check changes nothing and still ends in failure.
        {{"--update-check"}, "-", 1, {}, "*", true},
        {{"--update-check", "  " + feed.string() + "x  "}, std::nullopt, 1, {}, "*", true},
        {{"--update-download"}, std::nullopt, 0, {"已下载 " + downloaded, "安装：sudo dpkg -i " + downloaded}, "",
         true},
        // A package that does not match the release's sum is refused and not kept.
        {{"--update-download", (home.dir() / "feed.json").string()}, "{}", 1, {}, "*", true},
        {{"--update-mark", "zero"}, std::nullopt, 2, {}, "用法：--update-mark 0.2.0 [说明]\n", true},
        {{"--update-mark"}, std::nullopt, 2, {}, "用法：--update-mark 0.2.0 [说明]\n", true},
        {{"--update-mark", "0.3.0", "装好了", "手动"},
         std::nullopt,
         0,
         {"版本记录 " + rec + "\n当前版本 0.3.0 · 上一版 0.2.4\n"},
         "注意：现在运行的是 0.2.4，下次启动会以它为准把记录改回来（启动时的版本最可靠）\n"},
        // The next start sees 0.2.4 running and puts the record back.
        {{"--version"},
         std::nullopt,
         0,
         {"vorn-client 0.2.4\n版本记录 " + rec + "\n状态 0.2.4 · ", "\n通道 stable · 更新源 ",
          "\n上次检查 刚刚\n  ", " 0.2.4 启动时发现\n  ", " 0.3.0 装好了 手动\n  ", " 0.2.4 首次记录\n"},
         "版本记录停在 0.3.0，现在运行的是 0.2.4：已记为一次升级\n"},
    });
    EXPECT_EQ(Scratch::slurp(downloaded), package);
    EXPECT_FALSE(fs::exists(home.dir() / "Downloads/android-vorn-updates/feed.json"));
    // The version output ends after the third history entry.
    auto v = client({"--version"});
    EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 8) << v.out;
}

TEST_F(CliVersion, FeedOverrideAndRecordText) {
    const std::string rec = record.string();
    const std::string created = "还没有版本记录，已创建 " + rec + "\n";
    const std::string missing = (home.dir() / "later.json").string();
    play({
        {{"--update-init"}, std::nullopt, 0, {"版本记录 " + rec + "\n"}, created},
        {{"--update-feed", " " + missing + " "},
         std::nullopt,
         0,
         {"更新源 " + missing, " · " + rec + "\n"},
         "注意：" + missing + " 现在还不存在；发布它之后 --update-check 才读得到\n"},
        // The info word shows the file as stored and writes nothing.
        {{"--update-info"}, std::nullopt, 0, {rec + "\n{", "\"feed\": \"" + missing + "\""}, "", true},
        {{"--update-feed", "https://127.0.0.1:1/feed.json"}, std::nullopt, 0, {"更新源 https://127.0.0.1:1/feed.json"}, ""},
        {{"--update-feed"}, std::nullopt, 0, {"更新源 " + feed.string()}, ""},
    });
    EXPECT_EQ(Scratch::slurp(record).find(missing), std::string::npos);
}

TEST_F(CliVersion, WithoutDataDirectoryNothingIsSaved) {
    home.put("feed.json", R"({"version": "0.3.0"})");
    const std::string no_dir = "定位不到数据目录 (HOME/XDG_DATA_HOME)：版本记录只保存在内存里\n";
    const std::string save_fails = "定位不到数据目录（HOME 和 XDG_DATA_HOME 都是空的）\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"}, 0, "vorn-client 0.2.4\n版本记录 （定位不到数据目录）\n", no_dir},
        {{"--update-info"}, 0, "{", no_dir},
        {{"--update-init"}, 1, "", no_dir + save_fails},
        {{"--update-feed", "/x.json"}, 1, "", no_dir + "注意：/x.json 现在还不存在；发布它之后 --update-check 才读得到\n" +
                                                  save_fails},
        {{"--update-mark", "0.3.0"}, 1, "", no_dir + "注意：现在运行的是 0.2.4，下次启动会以它为准把记录改回来（启动时的版本最可靠）\n" + save_fails},
        // The check itself works; only saving it fails, which is a warning.
        {{"--update-check"}, 0, "更新源 ", no_dir + save_fails},
    };
    for (const auto& c : cases) {
        auto o = client(c.args, false);
        const std::string what = c.args.front();
        EXPECT_EQ(o.status, c.status) << what << "\n" << o.out << o.err;
        EXPECT_TRUE(o.out.starts_with(c.out_starts)) << what << "\n" << o.out;
        EXPECT_EQ(o.err, c.err) << what;
    }
    EXPECT_FALSE(fs::exists(home.dir() / ".local"));
}

}  // namespace
