#include "settings/update.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/proc.hpp"
#include "base/storage.hpp"
#include "support/update_scratch.hpp"

namespace fs = std::filesystem;
using update_test::EnvScope;
using update_test::Scratch;
using version::Release;
using version::Version;

namespace {

// SHA-256 of the three bytes "abc".
constexpr std::string_view ABC_SHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

Version v(std::string_view text) { return Version::parse(text).value_or(Version{}); }

std::vector<std::string> versions_of(const std::vector<Release>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.version.text());
    return out;
}

// A certificate for 127.0.0.1 made once per test process, and a server
// context holding it; curl trusts it through CURL_CA_BUNDLE.
struct TestTls {
    SSL_CTX* ctx = nullptr;
    std::string bundle;
    TestTls() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        const std::pair<int, const char*> extensions[] = {{NID_subject_alt_name, "IP:127.0.0.1"},
                                                          {NID_basic_constraints, "critical,CA:TRUE"}};
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(x, key, EVP_sha256());
        char path[] = "/tmp/vorn-test-ca-XXXXXX";
        int fd = ::mkstemp(path);
        FILE* f = ::fdopen(fd, "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        bundle = path;
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, x);
        SSL_CTX_use_PrivateKey(ctx, key);
        X509_free(x);
        EVP_PKEY_free(key);
    }
    ~TestTls() {
        SSL_CTX_free(ctx);
        ::unlink(bundle.c_str());
    }
};

const TestTls& test_tls() {
    static TestTls tls;
    return tls;
}

// A one-request-per-connection HTTP/1.0 server on 127.0.0.1 serving fixed
// bodies by path over TLS (or, for the refusals, plain HTTP); every other
// path is a 404, and a body "=> ADDRESS" redirects there.
class FeedServer {
public:
    FeedServer(std::initializer_list<std::pair<const std::string, std::string>> bodies, bool tls = true)
        : bodies_(bodies), tls_(tls), trust_({{"CURL_CA_BUNDLE", test_tls().bundle}}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FeedServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(std::string_view path) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = nullptr;
            if (tls_) {
                ssl = SSL_new(test_tls().ctx);
                SSL_set_fd(ssl, c);
                if (SSL_accept(ssl) <= 0) {
                    SSL_free(ssl);
                    ::close(c);
                    continue;
                }
            }
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(c, buf, sizeof buf, 0));
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
            std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(path);
            }
            auto it = bodies_.find(path.substr(0, path.find('?')));
            std::string reply =
                it == bodies_.end() ? "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                : it->second.starts_with("=> ")
                    ? "HTTP/1.0 302 Found\r\nLocation: " + it->second.substr(3) + "\r\nContent-Length: 0\r\n\r\n"
                    : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) + "\r\n\r\n" + it->second;
            if (ssl) {
                SSL_write(ssl, reply.data(), int(reply.size()));
                SSL_shutdown(ssl);
                SSL_free(ssl);
            } else {
                ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    std::map<std::string, std::string> bodies_;
    bool tls_;
    EnvScope trust_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Folders of stand-in programs first on PATH, each a shell script that
// records its arguments (one per line) into "<name>.args" in the folder.
class FakeTools {
public:
    FakeTools(const Scratch& s, std::initializer_list<std::string> names)
        : bin_(s.dir() / "bin"), env_({{"PATH", bin_.string()}}) {
        fs::create_directories(bin_);
        for (const auto& name : names) add(name);
    }
    // A recorder by default, or a script with the given body.
    void add(const std::string& name, const std::string& body = "") {
        fs::path record = bin_ / (name + ".args");
        std::string script = !body.empty() ? "#!/bin/sh\n" + body
                                           : "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" +
                                                 record.string() + ".part'\nmv '" + record.string() + ".part' '" +
                                                 record.string() + "'\n";
        auto p = bin_ / name;
        std::ofstream(p) << script;
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // The recorded arguments, waiting a little for a program started detached.
    std::optional<std::string> args_of(const std::string& name) const {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(bin_ / (name + ".args"))) return Scratch::slurp(bin_ / (name + ".args"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    const fs::path& bin() const { return bin_; }

private:
    fs::path bin_;
    EnvScope env_;
};

TEST(UpdateFeed, FourShapesDuplicatesAndOrder) {
    struct Case {
        std::string_view name;
        std::string_view feed;
        std::vector<std::string> versions;
    };
    const Case cases[] = {
        {"array", R"([{"version": "0.2.9", "mandatory": true}, {"version": "0.3.0"}])", {"0.3.0", "0.2.9"}},
        {"releases wins over latest",
         R"({"releases": [{"version": "1.0.0"}], "latest": {"version": "9.0.0"}})",
         {"1.0.0"}},
        {"releases not an array", R"({"releases": {"version": "1.0.0"}, "latest": {"version": "2.0.0"}})", {"2.0.0"}},
        {"single release", R"({"version": "0.2.4"})", {"0.2.4"}},
        {"unreadable entries skipped",
         R"([{"version": "x"}, 7, {"notes": "n"}, {"version": "v1.2"}, {"version": "0.1.0-rc.1"}])",
         {"1.2.0", "0.1.0-rc.1"}},
    };
    for (const auto& c : cases) {
        auto releases = version::parse_feed(c.feed);
        ASSERT_TRUE(releases) << c.name << ": " << releases.error();
        EXPECT_EQ(versions_of(*releases), c.versions) << c.name;
    }

    auto dup = version::parse_feed(
        R"([{"version": "1.0.0", "url": "first", "sha256": "a"}, {"version": "1.0.0", "url": "second"}])");
    ASSERT_TRUE(dup);
    ASSERT_EQ(dup->size(), 1u);
    EXPECT_EQ((*dup)[0].url, "first");
    EXPECT_EQ((*dup)[0].sha256, "a");

    for (std::string_view empty : {"[]", R"({"name": "x"})", R"("0.3.0")", "null"}) {
        auto r = version::parse_feed(empty);
        ASSERT_FALSE(r) << empty;
        EXPECT_EQ(r.error(), "更新源里没有能读的发布（每一条都要有一个 version）") << empty;
    }
    auto bad = version::parse_feed("[{");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("更新源不是 JSON：第 ")) << bad.error();
}

TEST(UpdateFeed, PickFollowsThePrereleasePolicy) {
    struct Case {
        std::vector<std::string_view> versions;
        bool allow;
        std::string_view picked;
    };
    const Case cases[] = {
        {{"0.2.5-rc.1", "0.2.4"}, false, "0.2.4"},
        {{"0.2.5-rc.1", "0.2.4"}, true, "0.2.5-rc.1"},
        {{"0.3.0-beta.1", "0.3.0-beta.2"}, false, "0.3.0-beta.2"},
        {{"0.1.0", "0.3.0", "0.2.0"}, false, "0.3.0"},
    };
    for (const auto& c : cases) {
        std::vector<Release> releases;
        for (auto t : c.versions) releases.push_back(Release{v(t)});
        const Release* r = version::pick(releases, c.allow);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->version.text(), c.picked);
    }
    EXPECT_EQ(version::pick({}, true), nullptr);
}

TEST(UpdateFeed, RemoteSourcesAndTheSourceChain) {
    struct Case {
        std::string_view source;
        bool remote;
    };
    const Case cases[] = {
        {"https://h/feed.json", true}, {"  https://h/feed.json", true}, {"http://", true},
        {"https:/", false},            {"HTTPS://h/feed.json", false}, {"ftp://h/feed.json", false},
        {"/srv/feed.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version::is_remote(c.source), c.remote) << c.source;

    version::Manifest m;
    {
        EnvScope env({{"VORN_UPDATE_FEED", " https://env/feed.json "}});
        EXPECT_EQ(version::default_source(m), "https://env/feed.json");
        EXPECT_EQ(version::source_label(m), "https://env/feed.json（来自 VORN_UPDATE_FEED）");
        m.feed = " /override.json ";
        EXPECT_EQ(version::default_source(m), "/override.json");
        EXPECT_EQ(version::source_label(m), "/override.json（临时覆盖）");
    }
    EnvScope blank({{"VORN_UPDATE_FEED", "   "}});
    m.feed.clear();
    EXPECT_EQ(version::default_source(m), version::built_in_feed());
}

class UpdateCheck : public ::testing::Test {
protected:
    UpdateCheck() {
        m.current = v("0.2.4");
        m.history = {{m.current, 1, ""}};
    }
    Scratch s;
    version::Manifest m;
};

TEST_F(UpdateCheck, RemoteFeedThroughCurl) {
    FeedServer server({{"/feed.json", R"([{"version": "0.3.0", "notes": "新功能"},
                                          {"version": "0.2.9", "mandatory": true}])"}});
    auto check = version::check(m, server.url("/feed.json"), 1709622540);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->decision.kind, version::Decision::Update);
    EXPECT_EQ(check->report(), "2 个发布 · 可更新到 0.3.0 · 检查于 2024-03-05 07:09");
    EXPECT_EQ(m.latest->notes, "新功能");
    EXPECT_EQ(m.last_check, 1709622540u);
    EXPECT_EQ(m.mandatory_update(), nullptr);  // the older release's flag plays no part
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/feed.json"});
}

TEST_F(UpdateCheck, ReportsForEachDecision) {
    struct Case {
        std::string_view feed;
        std::string_view report;
    };
    const Case cases[] = {
        {R"({"version": "0.2.4"})", "1 个发布 · 已是最新 · 检查于 1970-01-01 00:00"},
        {R"({"latest": {"version": "0.3.0", "mandatory": true}})", "1 个发布 · 必须更新到 0.3.0 · 检查于 1970-01-01 00:00"},
        {R"({"releases": [{"version": "0.2.0"}]})", "1 个发布 · 更新源比本机旧（源里最新 0.2.0） · 检查于 1970-01-01 00:00"},
    };
    for (const auto& c : cases) {
        auto feed = s.put("feed.json", std::string(c.feed));
        auto check = version::check(m, feed.string(), 0);
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check->report(), c.report);
    }
}

TEST_F(UpdateCheck, FailuresLeaveTheRecordAlone) {
    FeedServer server{};
    m.latest = Release{v("0.2.8")};
    m.last_check = 11;
    const version::Manifest before = m;

    auto gone = version::check(m, server.url("/missing.json"), 99);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("取不到更新源 " + server.url("/missing.json") + "：curl: (22)"))
        << gone.error();

    auto local = version::check(m, (s.dir() / "nope.json").string(), 99);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), "读不了更新源 " + (s.dir() / "nope.json").string() + "：No such file or directory");

    auto junk = version::check(m, s.put("feed.json", "<html>").string(), 99);
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("更新源不是 JSON："));

    auto empty = version::check(m, "  ", 99);
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().empty());
    EXPECT_EQ(m, before);
}

TEST_F(UpdateCheck, WithoutCurlALocalFeedStillWorks) {
    FakeTools tools(s, {});
    auto remote = version::read_source("https://127.0.0.1:1/feed.json");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "没有 curl：装一个 curl，或者把更新源写成本地文件路径");
    auto local = version::read_source(s.put("feed.json", "[]").string());
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "[]");
}

TEST(UpdateAsset, NamesFromTheUrl) {
    struct Case {
        std::string_view url;
        std::string_view name;
    };
    const Case cases[] = {
        {"https://h/pkg/app_0.3.0_amd64.deb?token=1#x", "app_0.3.0_amd64.deb"},
        {"https://h/releases/latest/", "android-vorn_0.3.0_x86_64.deb"},
        {"https://h/dl/httpd-1.0.deb", "android-vorn_0.3.0_x86_64.deb"},
        {"https://h/dl/htt.d", "htt.d"},
        {"https://h/dl/..", "android-vorn_0.3.0_x86_64.deb"},
        {"https://h/dl/./", "android-vorn_0.3.0_x86_64.deb"},
        {"https://h/dl/...", "android-vorn_0.3.0_x86_64.deb"},
        {"/srv/files/pkg.deb", "pkg.deb"},
        {"pkg.deb", "pkg.deb"},
        {"", "android-vorn_0.3.0_x86_64.deb"},
    };
    for (const auto& c : cases) {
        Release r{v("0.3.0")};
        r.url = c.url;
#if defined(__x86_64__)
        EXPECT_EQ(r.asset_name(), c.name) << c.url;
#else
        EXPECT_FALSE(r.asset_name().empty());
#endif
    }
}

class UpdateDownload : public ::testing::Test {
protected:
    Release release(std::string url, std::string sha = "") {
        Release r{v("0.3.0")};
        r.url = std::move(url);
        r.sha256 = std::move(sha);
        return r;
    }
    Scratch s;
    fs::path folder = s.dir() / "Downloads" / "android-vorn-updates";
};

TEST_F(UpdateDownload, VerifiesTheDigestAndRemovesAMismatch) {
    FeedServer server({{"/pkg/app_0.3.0_amd64.deb", "abc"}});
    std::string upper(ABC_SHA);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto mismatch = [](std::string_view expected) {
        return "校验失败：feed 里是 " + std::string(expected) + "，实际是 " + std::string(ABC_SHA) + "，下载的文件已删除";
    };
    struct Case {
        std::string name;
        std::string url;
        std::string sha;
        std::string error;  // empty: downloaded
    };
    const Case cases[] = {
        {"remote, lower case", server.url("/pkg/app_0.3.0_amd64.deb?token=1"), std::string(ABC_SHA), ""},
        {"remote, upper case", server.url("/pkg/app_0.3.0_amd64.deb"), " " + upper + " ", ""},
        {"local copy", s.put("src/app_0.3.0_amd64.deb", "abc").string(), std::string(ABC_SHA), ""},
        {"local file address", "file://" + s.put("src/app_0.3.0_amd64.deb", "abc").string(), std::string(ABC_SHA), ""},
        {"remote, unverifiable", server.url("/pkg/app_0.3.0_amd64.deb"), "  ", "0.3.0 这条发布没有 sha256：没法校验的包不下载"},
        {"wrong digest", server.url("/pkg/app_0.3.0_amd64.deb"), std::string(64, '0'), mismatch(std::string(64, '0'))},
        {"stray character", server.url("/pkg/app_0.3.0_amd64.deb"), std::string(ABC_SHA.substr(0, 63)) + "g",
         mismatch(std::string(ABC_SHA.substr(0, 63)) + "g")},
        {"short digest", server.url("/pkg/app_0.3.0_amd64.deb"), std::string(ABC_SHA.substr(0, 63)),
         mismatch(ABC_SHA.substr(0, 63))},
    };
    fs::path target = folder / "app_0.3.0_amd64.deb";
    for (const auto& c : cases) {
        auto got = version::download_to(folder, release(c.url, c.sha));
        ASSERT_EQ(got.ok(), c.error.empty()) << c.name << ": " << got.error();
        if (c.error.empty()) {
            EXPECT_EQ(*got, target) << c.name;
            EXPECT_EQ(Scratch::slurp(target), "abc") << c.name;
        } else {
            EXPECT_EQ(got.error(), c.error) << c.name;
            // A failed download never touches the package already there,
            // and leaves no temporary file behind.
            EXPECT_EQ(Scratch::slurp(target), "abc") << c.name;
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"app_0.3.0_amd64.deb"}) << c.name;
    }
}

TEST_F(UpdateDownload, OnlyHttpsReachesTheNetwork) {
    FeedServer plain({{"/feed.json", R"({"version": "9.0.0"})"}, {"/app.deb", "abc"}}, false);
    FeedServer secure({{"/feed.json", "=> " + plain.url("/feed.json")}, {"/app.deb", "=> " + plain.url("/app.deb")}});
    // A plain address is refused before anything is fetched.
    auto feed = version::read_source(plain.url("/feed.json"));
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error(), "更新源只收 https:// 地址或本机文件：" + plain.url("/feed.json"));
    auto package = version::download_to(folder, release(plain.url("/app.deb"), std::string(ABC_SHA)));
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "下载地址只收 https:// 或本机文件：" + plain.url("/app.deb"));
    for (std::string other : {"ftp://h/app.deb", "HTTP://h/app.deb"}) {
        auto r = version::download_to(folder, release(other, std::string(ABC_SHA)));
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error(), "下载地址只收 https:// 或本机文件：" + other);
    }
    // An https address that redirects to a plain one is not followed there.
    EXPECT_FALSE(version::read_source(secure.url("/feed.json")));
    auto redirected = version::download_to(folder, release(secure.url("/app.deb"), std::string(ABC_SHA)));
    ASSERT_FALSE(redirected);
    EXPECT_TRUE(redirected.error().starts_with("下载失败：curl 退出码")) << redirected.error();
    EXPECT_EQ(plain.requests(), std::vector<std::string>{});
    EXPECT_EQ(secure.requests(), (std::vector<std::string>{"/feed.json", "/app.deb"}));
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));

    // A local feed stays, as a path or a file address.
    auto local = s.put("feed.json", "[]");
    for (const std::string& source : {local.string(), "file://" + local.string()}) {
        auto text = version::read_source(source);
        ASSERT_TRUE(text) << source << ": " << text.error();
        EXPECT_EQ(*text, "[]");
    }
}

TEST_F(UpdateDownload, FailedFetchesLeaveNothingBehind) {
    FeedServer server{};
    auto gone = version::download_to(folder, release(server.url("/pkg/app.deb"), std::string(ABC_SHA)));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "下载失败：curl 退出码 Some(22)");
    EXPECT_TRUE(fs::is_empty(folder));

    auto no_url = version::download_to(folder, release("  "));
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error(), "0.3.0 这条发布没有下载地址");

    auto missing = version::download_to(folder, release((s.dir() / "none.deb").string(), std::string(ABC_SHA)));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("复制不了 " + (s.dir() / "none.deb").string() + "："));
    EXPECT_TRUE(fs::is_empty(folder));

    EnvScope home({{"HOME", std::nullopt}});
    auto homeless = version::download(release(server.url("/pkg/app.deb"), std::string(ABC_SHA)));
    ASSERT_FALSE(homeless);
    EXPECT_EQ(homeless.error(), "定位不到 ~/Downloads：HOME 是空的");
}

TEST_F(UpdateDownload, UpdatesFolderUnderHome) {
    EnvScope home({{"HOME", s.dir().string()}});
    auto got = version::download(release(s.put("pkg.deb", "abc").string(), std::string(ABC_SHA)));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, folder / "pkg.deb");
    EXPECT_EQ(version::install_hint(*got), "已下载 " + got->string() + "（3 B）\n安装：sudo dpkg -i " + got->string() +
                                               "\n装完启动一次，版本记录会自己认到新版本");
    EXPECT_EQ(version::install_hint(s.dir() / "gone.deb").find("（?）") != std::string::npos, true);
}

// The feed names the package file; the install command shown for copying
// into a terminal holds it as one word, whatever the name.
TEST_F(UpdateDownload, InstallCommandHoldsTheFileNameAsOneWord) {
    EnvScope home({{"HOME", s.dir().string()}});
    for (std::string name : {"a b$(touch pwned);`id`.deb", "it's|x&y>z.deb", "新版 1.deb"}) {
        auto got = version::download(release(s.put(name, "abc").string(), std::string(ABC_SHA)));
        ASSERT_TRUE(got) << got.error();
        const std::string hint = version::install_hint(*got);
        const std::string prefix = "\n安装：sudo dpkg -i ";
        const auto at = hint.find(prefix);
        ASSERT_NE(at, std::string::npos) << hint;
        const std::string word = hint.substr(at + prefix.size(), hint.find('\n', at + 1) - at - prefix.size());
        // The shell reads the word back as the path, and runs nothing in it.
        auto echoed = proc::run({"/bin/sh", "-c", "printf %s " + word}, {.timeout = std::chrono::seconds(10), .cwd = s.dir().string()});
        EXPECT_EQ(echoed.out, got->string()) << hint;
        EXPECT_FALSE(fs::exists(s.dir() / "pwned"));
        EXPECT_EQ(version::install(*got, 2).error(),
                  "这台机器没有 pkexec/dpkg/xdg-open：在终端里跑 sudo dpkg -i " + word);
    }
}

TEST_F(UpdateDownload, DigestToolsAreTriedInOrder) {
    fs::path pkg = s.put("pkg.deb", "abc");
    {
        FakeTools none(s, {});
        auto r = version::sha256_of(pkg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "没有 sha256sum，也没有 shasum：装 coreutils 才能校验下载");
        // An unverifiable download says why and is not kept.
        auto d = version::download_to(folder, release(pkg.string(), std::string(ABC_SHA)));
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), r.error());
        EXPECT_TRUE(fs::is_empty(folder));
    }
    {
        FakeTools tools(s, {});
        tools.add("sha256sum", "echo 'not a digest'\n");
        tools.add("shasum", "[ \"$1 $2\" = '-a 256' ] && echo 'BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  x'\n");
        auto r = version::sha256_of(pkg);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, ABC_SHA);
        tools.add("shasum", "exit 1\n");
        auto neither = version::sha256_of(pkg);
        ASSERT_FALSE(neither);
        EXPECT_EQ(neither.error(), "算不出 sha256：两个工具都没有给出摘要");
    }
    auto real = version::sha256_of(pkg);
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(*real, ABC_SHA);
}

TEST(UpdateInstall, ToolsOnThePathAndTheRoutes) {
    Scratch s;
    FakeTools tools(s, {});
    fs::create_directories(tools.bin() / "dpkg");  // a folder is not a tool
    s.put("bin/pkexec", "#!/bin/sh\n", 0644);      // nor is a file without execute bits
    EXPECT_FALSE(version::has_tool("dpkg"));
    EXPECT_FALSE(version::has_tool("pkexec"));
    EXPECT_EQ(version::install_route(), 2);
    auto manual = version::install("/tmp/p.deb", 2);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error(), "这台机器没有 pkexec/dpkg/xdg-open：在终端里跑 sudo dpkg -i /tmp/p.deb");

    tools.add("xdg-open");
    EXPECT_EQ(version::install_route(), 1);
    fs::remove(tools.bin() / "dpkg");
    tools.add("dpkg");
    tools.add("pkexec");
    EXPECT_TRUE(version::has_tool("pkexec"));
    EXPECT_EQ(version::install_route(), 0);

    EnvScope no_path({{"PATH", std::nullopt}});
    EXPECT_FALSE(version::has_tool("sh"));
}

TEST(UpdateInstall, HandsThePackageToTheInstallerOrFileManager) {
    Scratch s;
    FakeTools tools(s, {"pkexec", "dpkg", "xdg-open", "gio"});
    fs::path pkg = s.put("updates/app.deb", "abc");

    auto r0 = version::install(pkg, 0);
    ASSERT_TRUE(r0) << r0.error();
    EXPECT_EQ(*r0, "已请系统安装：授权框里确认后装好，重启客户端就是新版");
    EXPECT_EQ(tools.args_of("pkexec"), "dpkg\n-i\n" + pkg.string() + "\n");

    auto r1 = version::install(pkg, 1);
    ASSERT_TRUE(r1) << r1.error();
    EXPECT_EQ(*r1, "已交给系统安装器：装好之后重启客户端就是新版");
    EXPECT_EQ(tools.args_of("xdg-open"), pkg.string() + "\n");

    // Without xdg-open the next file manager in line opens the folder.
    fs::remove(tools.bin() / "xdg-open");
    auto shown = version::reveal(pkg);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "已在文件管理器里打开 " + (s.dir() / "updates").string());
    EXPECT_EQ(tools.args_of("gio"), "open\n" + (s.dir() / "updates").string() + "\n");

    fs::remove(tools.bin() / "gio");
    auto none = version::reveal(pkg);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "打不开文件管理器：" + (s.dir() / "updates").string());

    auto broken = version::spawn_detached((s.dir() / "no-such-program").string(), {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "跑不了 " + (s.dir() / "no-such-program").string() + "：No such file or directory");
}

}  // namespace

namespace {

TEST(UpdateOffer, MandatoryFirstOptionalOncePerVersion) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> latest;
        bool mandatory;
        std::optional<std::string_view> shown, offered;
        std::optional<std::string_view> offer;
    };
    const Case cases[] = {
        {"nothing checked", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
        {"up to date", "0.2.4", false, std::nullopt, std::nullopt, std::nullopt},
        {"feed behind, even mandatory", "0.2.3", true, std::nullopt, std::nullopt, std::nullopt},
        {"newer optional", "0.3.0", false, std::nullopt, std::nullopt, "0.3.0"},
        {"optional already offered", "0.3.0", false, std::nullopt, "0.3.0", std::nullopt},
        {"an even newer optional", "0.4.0", false, std::nullopt, "0.3.0", "0.4.0"},
        {"already shown", "0.3.0", true, "0.3.0", "0.3.0", std::nullopt},
        {"mandatory after a dismissed offer", "0.3.0", true, std::nullopt, "0.3.0", "0.3.0"},
        {"mandatory replaces an optional sheet", "0.5.0", true, "0.4.0", "0.4.0", "0.5.0"},
        {"tag text counts", "0.3.0-rc.01", false, std::nullopt, "0.3.0-rc.1", "0.3.0-rc.01"},
    };
    auto opt = [](std::optional<std::string_view> t) { return t ? Version::parse(*t) : std::nullopt; };
    for (const auto& c : cases) {
        version::Manifest m;
        m.current = v("0.2.4");
        if (c.latest) m.latest = Release{v(*c.latest), "", "", "", "", c.mandatory};
        const Release* got = version::offer_candidate(m, opt(c.shown), opt(c.offered));
        ASSERT_EQ(got != nullptr, c.offer.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->version.text(), *c.offer) << c.name;
        }
    }
}

// The start-up check and the settings page's check against the process's
// own data directory, which is fixed on its first use: under ctest each test
// runs in a process of its own, elsewhere it may already point elsewhere.
TEST(UpdateJobs, StartupCheckAndCheckJobSaveAndCache) {
    Scratch s;
    EnvScope env({{"ANDROID_VORN_DATA", (s.dir() / "data").string()},
                  {"VORN_CHANNEL", std::nullopt},
                  {"VORN_UPDATE_FEED", std::nullopt}});
    if (storage::data_dir() != s.dir() / "data") GTEST_SKIP() << "the data directory was fixed by an earlier test";
    FeedServer server({{"/feed.json", R"({"version": "0.3.0", "mandatory": true})"}});
    {
        EnvScope feed({{"VORN_UPDATE_FEED", server.url("/feed.json")}});
        testing::internal::CaptureStderr();
        start_version_check();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("更新检查：1 个发布 · 必须更新到 0.3.0 · 检查于 ")) << err;
    }
    // The record on disk and the cache both hold the check.
    auto on_disk = version::read_manifest(Scratch::slurp(s.dir() / "data" / "versions.json"));
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(on_disk->latest->version, v("0.3.0"));
    EXPECT_NE(version::state().mandatory_update(), nullptr);

    // The fresh record made at start kept the feed, so the job finds it again;
    // a feed that went away leaves the record as it was.
    auto again = version::check_job();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->starts_with("1 个发布 · 必须更新到 0.3.0"));
    auto set = version::set_feed(server.url("/gone.json"));
    ASSERT_TRUE(set) << set.error();
    EXPECT_FALSE(set->latest);
    auto gone = version::check_job();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("取不到更新源 ")) << gone.error();
    EXPECT_EQ(version::state().feed, server.url("/gone.json"));
}

}  // namespace
