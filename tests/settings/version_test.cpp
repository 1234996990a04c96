#include "settings/version.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/update_scratch.hpp"

namespace fs = std::filesystem;
using update_test::EnvScope;
using update_test::Scratch;
using version::Manifest;
using version::Version;

namespace {

Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

// No channel or feed from the machine running the tests.
struct QuietEnv : EnvScope {
    QuietEnv() : EnvScope({{"VORN_CHANNEL", std::nullopt}, {"VORN_UPDATE_FEED", std::nullopt}}) {}
};

TEST(VersionParse, AcceptedAndRejectedTexts) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> parsed;
    };
    const Case cases[] = {
        {"1.4.0", "1.4.0"},
        {"V1.2", "1.2.0"},
        {"v2", "2.0.0"},
        {"  1.2.3\n", "1.2.3"},
        {"1.2.3+build.5", "1.2.3"},
        {"1.2.3-rc.1+x", "1.2.3-rc.1"},
        {"1.0.0-rc-1", "1.0.0-rc-1"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        {"v", std::nullopt},
        {"version", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.", std::nullopt},
        {"1.2.", std::nullopt},
        {"-rc", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"", std::nullopt},
        {"+meta", std::nullopt},
        {"1.２.3", std::nullopt},  // a full-width digit
        {"1.2.x", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Version::parse(c.text);
        if (c.parsed) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(got->text(), *c.parsed) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text << " gave " << got->text();
        }
    }
}

TEST(VersionOrder, PreReleaseChainAndNumericIdentifiers) {
    const std::string_view chain[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",      "1.1.0",
        "2.0.0",
    };
    for (size_t i = 0; i < std::size(chain); ++i)
        for (size_t j = 0; j < std::size(chain); ++j) {
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(version::compare(v(chain[i]), v(chain[j])), expected) << chain[i] << " vs " << chain[j];
        }

    // Beyond 64 bits an identifier is text, and text sorts after every number.
    EXPECT_LT(version::compare(v("1.0.0-99999"), v("1.0.0-100000000000000000000")), 0);
    EXPECT_LT(version::compare(v("1.0.0-100000000000000000000"), v("1.0.0-a")), 0);
    // Equal in order, but not the same release.
    EXPECT_EQ(version::compare(v("1.0.0-rc.01"), v("1.0.0-rc.1")), 0);
    EXPECT_NE(v("1.0.0-rc.01"), v("1.0.0-rc.1"));
}

TEST(VersionRecord, PartialRecordFillsDefaultsAndWritesAllKeys) {
    auto m = version::read_manifest(R"({"current": "0.2.4"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->schema, 1u);
    EXPECT_EQ(m->app, "vorn-client");
    EXPECT_EQ(m->channel, "stable");
    EXPECT_EQ(m->feed, "");
    EXPECT_FALSE(m->allow_prerelease);
    ASSERT_EQ(m->history.size(), 1u);
    EXPECT_EQ(m->history[0], (version::Installed{v("0.2.4"), 0, ""}));

    auto doc = json::parse(m->to_text());
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& [k, _] : *doc->as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "app", "channel", "feed", "policy", "current", "previous",
                                              "installed_at", "last_check", "latest", "history"}));
}

TEST(VersionRecord, FullRecordRoundTripsThroughItsText) {
    Manifest m;
    m.channel = "beta";
    m.feed = "/srv/feed.json";
    m.allow_prerelease = true;
    m.current = v("0.2.4");
    m.previous = v("0.2.3-rc.2");
    m.installed_at = 1700000000;
    m.last_check = 1700000100;
    m.latest = version::Release{v("0.3.0"), "2024-05-01", "修了「引号」\n和换行", "https://h/p.deb",
                                "ABCDEF", true};
    m.history = {{v("0.2.4"), 1700000000, "启动时发现"}, {v("0.2.3-rc.2"), 1600000000, ""}};

    std::string text = m.to_text();
    EXPECT_EQ(text.back(), '\n');
    auto back = version::read_manifest(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(back->to_text(), text);
}

TEST(VersionRecord, RejectedDocumentsAndLenientFields) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case rejected[] = {
        {"[]", "不是一个版本记录：既没有 schema，也没有 current"},
        {"{}", "不是一个版本记录：既没有 schema，也没有 current"},
        {R"({"app": "vorn-client"})", "不是一个版本记录：既没有 schema，也没有 current"},
        {R"({"current": "abc"})", "current 读不懂：\"abc\""},
        {R"({"schema": 1})", "current 读不懂：\"\""},
        {R"({"current": 3})", "current 读不懂：\"\""},
    };
    for (const auto& c : rejected) {
        auto m = version::read_manifest(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
    auto bad_json = version::read_manifest("{\"current\": ");
    ASSERT_FALSE(bad_json);
    EXPECT_TRUE(bad_json.error().starts_with("第 ")) << bad_json.error();

    // Wrong types and bad entries are dropped, not fatal.
    auto m = version::read_manifest(R"({"schema": -1, "current": "0.2.4", "channel": "", "feed": 5,
        "policy": {"allow_prerelease": "yes"}, "previous": "nope", "installed_at": 1.5, "last_check": 9e16,
        "latest": {"version": "x"},
        "history": [1, {"version": "bad"}, {"version": "0.2.0", "at": "7", "note": 3}]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->schema, 1u);
    EXPECT_EQ(m->channel, "stable");
    EXPECT_EQ(m->feed, "");
    EXPECT_FALSE(m->allow_prerelease);
    EXPECT_FALSE(m->previous);
    EXPECT_EQ(m->installed_at, 0u);
    EXPECT_FALSE(m->last_check);
    EXPECT_FALSE(m->latest);
    EXPECT_EQ(m->history, (std::vector<version::Installed>{{v("0.2.0"), 0, ""}}));
}

TEST(VersionRecord, RecordKeepsTwentyFourNewestFirst) {
    Manifest m;
    m.current = v("0.1.0");
    for (uint64_t i = 0; i < 24; ++i) m.history.push_back({v("0.1.0"), 100 - i, std::to_string(i)});
    m.latest = version::Release{v("0.3.0")};
    m.last_check = 5;
    m.record(v("0.3.0"), "装好了", 500);
    EXPECT_EQ(m.current, v("0.3.0"));
    EXPECT_EQ(m.previous, v("0.1.0"));
    EXPECT_EQ(m.installed_at, 500u);
    ASSERT_EQ(m.history.size(), 24u);
    EXPECT_EQ(m.history.front(), (version::Installed{v("0.3.0"), 500, "装好了"}));
    EXPECT_EQ(m.history.back().note, "22");  // "23", the oldest, is gone
    EXPECT_TRUE(m.latest);
    EXPECT_EQ(m.last_check, 5u);
}

TEST(VersionRecord, FeedOverrideClearsTheOldCheckOnlyWhenChanged) {
    Manifest m;
    m.feed = "https://a/feed.json";
    m.latest = version::Release{v("0.3.0")};
    m.last_check = 9;
    m.with_feed("  https://a/feed.json  ");
    EXPECT_TRUE(m.latest);
    EXPECT_EQ(m.last_check, 9u);
    m.with_feed("/local/feed.json");
    EXPECT_EQ(m.feed, "/local/feed.json");
    EXPECT_FALSE(m.latest);
    EXPECT_FALSE(m.last_check);
    m.with_feed("");
    EXPECT_EQ(m.feed, "");
}

TEST(VersionRecord, DecisionVerdictAndMandatory) {
    struct Case {
        std::optional<std::string_view> latest;
        bool mandatory;
        std::optional<version::Decision::Kind> kind;
        std::string_view verdict;
        bool mandatory_update;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, "还没有查过更新", false},
        {"0.2.4", true, version::Decision::UpToDate, "已是最新", false},
        {"0.2.4-rc.1", true, version::Decision::FeedBehind, "更新源还停在 0.2.4-rc.1", false},
        {"0.3.0", false, version::Decision::Update, "0.3.0 可更新", false},
        {"0.3.0", true, version::Decision::Update, "必须更新到 0.3.0", true},
    };
    for (const auto& c : cases) {
        Manifest m;
        m.current = v("0.2.4");
        if (c.latest) m.latest = version::Release{v(*c.latest), "", "", "", "", c.mandatory};
        auto d = m.decision();
        ASSERT_EQ(d.has_value(), c.kind.has_value());
        if (d) {
            EXPECT_EQ(d->kind, *c.kind) << *c.latest;
        }
        EXPECT_EQ(m.verdict(), c.verdict);
        EXPECT_EQ(m.status(), "0.2.4 · " + std::string(c.verdict));
        EXPECT_EQ(m.mandatory_update() != nullptr, c.mandatory_update);
    }
}

TEST(VersionRecord, FreshRecordTakesChannelAndFeedFromTheEnvironment) {
    struct Case {
        std::optional<std::string> channel, feed;
        std::string_view want_channel, want_feed;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "stable", ""},
        {" Beta ", " https://h/feed.json ", "beta", "https://h/feed.json"},
        {"NIGHTLY", std::nullopt, "nightly", ""},
        {"canary", "", "stable", ""},
    };
    for (const auto& c : cases) {
        EnvScope env({{"VORN_CHANNEL", c.channel}, {"VORN_UPDATE_FEED", c.feed}});
        Manifest m = Manifest::fresh(42);
        EXPECT_EQ(m.channel, c.want_channel);
        EXPECT_EQ(m.feed, c.want_feed);
        EXPECT_EQ(m.current, version::running());
        EXPECT_EQ(m.installed_at, 42u);
        EXPECT_EQ(m.history, (std::vector<version::Installed>{{version::running(), 42, "首次记录"}}));
    }
}

TEST(VersionLoad, MissingUnreadableNewerAndOlderRecords) {
    QuietEnv quiet;
    Scratch s;
    fs::path at = s.dir() / "versions.json";

    auto missing = version::load_now_at(at, 100);
    EXPECT_TRUE(missing.changed);
    EXPECT_EQ(missing.notes, (std::vector<std::string>{"还没有版本记录，已创建 " + at.string()}));
    EXPECT_EQ(Scratch::slurp(at), missing.manifest.to_text());

    // Broken JSON and bytes that are not UTF-8 are kept aside, then replaced.
    for (std::string broken : {std::string("{ not json"), std::string("{\"current\": \"\xff\"}")}) {
        s.put("versions.json", broken);
        auto loaded = version::load_now_at(at, 200);
        ASSERT_EQ(loaded.notes.size(), 1u);
        EXPECT_TRUE(loaded.notes[0].starts_with("版本记录读不动（")) << loaded.notes[0];
        EXPECT_TRUE(loaded.notes[0].ends_with("原文件已另存为 " + (s.dir() / "versions.json.rejected").string() +
                                              "，已按当前运行版本重建"));
        EXPECT_EQ(Scratch::slurp(s.dir() / "versions.json.rejected"), broken);
        EXPECT_EQ(version::read_manifest(Scratch::slurp(at)).value_or(Manifest{}), loaded.manifest);
    }

    s.put("versions.json", R"({"schema": 3, "current": "0.2.4", "extra": 1})");
    auto newer = version::load_now_at(at, 300);
    EXPECT_EQ(newer.notes,
              (std::vector<std::string>{"版本记录的 schema 是 3，这个版本只认识 1：不认识的字段会被丢掉"}));
    EXPECT_EQ(Scratch::slurp(at).find("extra"), std::string::npos);

    s.put("versions.json", R"({"current": "0.2.3", "installed_at": 10})");
    auto older = version::load_now_at(at, 400);
    EXPECT_EQ(older.notes,
              (std::vector<std::string>{"版本记录停在 0.2.3，现在运行的是 0.2.4：已记为一次升级"}));
    EXPECT_EQ(older.manifest.current, v("0.2.4"));
    EXPECT_EQ(older.manifest.previous, v("0.2.3"));
    EXPECT_EQ(older.manifest.history.front(), (version::Installed{v("0.2.4"), 400, "启动时发现"}));
    auto again = version::load_now_at(at, 500);
    EXPECT_TRUE(again.notes.empty());
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.manifest, older.manifest);

    auto nowhere = version::load_now_at(std::nullopt, 600);
    EXPECT_FALSE(nowhere.changed);
    EXPECT_EQ(nowhere.notes,
              (std::vector<std::string>{"定位不到数据目录 (HOME/XDG_DATA_HOME)：版本记录只保存在内存里"}));
}

TEST(VersionLoad, ChannelVariableOverridesALoadedRecordSilently) {
    Scratch s;
    fs::path at = s.put("versions.json", R"({"current": "0.2.4", "channel": "stable"})");
    EnvScope env({{"VORN_CHANNEL", "beta"}, {"VORN_UPDATE_FEED", "https://ignored/feed.json"}});
    auto loaded = version::load_at(at, 1);
    EXPECT_TRUE(loaded.changed);
    EXPECT_TRUE(loaded.notes.empty());
    EXPECT_EQ(loaded.manifest.channel, "beta");
    EXPECT_EQ(loaded.manifest.feed, "");  // read only into a fresh record
}

TEST(VersionCache, FollowsTheFileWhenAnotherWriterChangesIt) {
    QuietEnv quiet;
    Scratch s;
    fs::path at = s.dir() / "versions.json";
    version::Cache cache;
    Manifest first = cache.state(at);
    EXPECT_FALSE(first.latest);

    // Another process records a check: the next read sees it.
    Manifest other = first;
    other.latest = version::Release{v("0.9.0")};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(other.save_at(at));
    EXPECT_EQ(cache.state(at).latest, other.latest);

    // What this process remembers after its own save is served as it is.
    Manifest mine = other;
    mine.last_check = 77;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(mine.save_at(at));
    cache.remember(mine, at);
    EXPECT_EQ(cache.state(at), mine);
}

TEST(VersionTimeTexts, DatesInUtcAndAges) {
    struct DateCase {
        uint64_t seconds;
        std::string_view text;
    };
    const DateCase dates[] = {
        {0, "1970-01-01 00:00"},
        {1709622540, "2024-03-05 07:09"},
        {951782400, "2000-02-29 00:00"},
        {253402300799, "9999-12-31 23:59"},
    };
    for (const auto& c : dates) EXPECT_EQ(version::datetime_text(c.seconds), c.text) << c.seconds;

    struct AgeCase {
        std::optional<uint64_t> last;
        uint64_t now;
        std::string_view text;
    };
    const AgeCase ages[] = {
        {std::nullopt, 1000, "从未检查"}, {1001, 1000, "刚刚"},        {0, 90, "刚刚"},
        {0, 91, "1 分钟前"},             {0, 5400, "90 分钟前"},     {0, 5401, "1 小时前"},
        {0, 172800, "48 小时前"},        {0, 172801, "2 天前"},
    };
    for (const auto& c : ages) EXPECT_EQ(version::ago_text(c.last, c.now), c.text) << c.now;
}

}  // namespace
