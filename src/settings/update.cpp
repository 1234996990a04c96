#include "settings/update.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/proc.hpp"
#include "base/shell_quote.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

extern char** environ;

#ifndef VORN_FEED_ADDRESS
#define VORN_FEED_ADDRESS ""
#endif

namespace version {

namespace fs = std::filesystem;

namespace {

// A release feed is a short JSON document; anything longer is not one.
constexpr size_t FEED_MOST = 4u << 20;
constexpr std::string_view NO_FEED =
    "这个版本没有编译进更新源地址：把地址写进源码树里的 update-feed.txt 再重新编译；"
    "临时可以用 --update-feed 或环境变量 VORN_UPDATE_FEED 指定一个";

constexpr std::string_view ARCH =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_utf8(v)) return std::nullopt;
    return std::string(v);
}

// curl's exit as the messages show it: Some(n), or None without an exit code.
std::string exit_text(const proc::Output& out) {
    if (out.timed_out || out.status < 0) return "None";
    return fmt::format("Some({})", out.status);
}

bool hex_digest(std::string_view word) {
    return word.size() == 64 &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// What comes over the network comes over TLS: an address is an "https://"
// one or a file on this computer (a path, or a "file://" address, for tests
// and local mirrors). Any other scheme, "http://" among them, is refused.
bool refused_scheme(std::string_view source) {
    const auto end = source.find("://");
    if (end == std::string_view::npos || end == 0) return false;
    const auto scheme = source.substr(0, end);
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return scheme != "https" && scheme != "file";
}

// A "file://" address as its path; anything else as it is.
std::string local_path(std::string_view source) {
    if (source.starts_with("file://")) source.remove_prefix(7);
    return std::string(source);
}

// curl may neither start nor be redirected anywhere but https.
const std::vector<std::string> CURL_HTTPS_ONLY = {"--proto", "=https", "--proto-redir", "=https"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string_view built_in_feed() { return trim(VORN_FEED_ADDRESS); }

std::string default_source(const Manifest& manifest) {
    if (auto feed = trim(manifest.feed); !feed.empty()) return std::string(feed);
    if (auto env = env_text("VORN_UPDATE_FEED"); env && !trim(*env).empty()) return std::string(trim(*env));
    return std::string(built_in_feed());
}

std::string source_label(const Manifest& manifest) {
    std::string source = default_source(manifest);
    if (source.empty()) return "（没有更新源：这个版本没有编译进地址，写进 update-feed.txt 再重新编译即可）";
    if (!trim(manifest.feed).empty()) return fmt::format("{}（临时覆盖）", source);
    if (auto env = env_text("VORN_UPDATE_FEED"); env && trim(*env) == source)
        return fmt::format("{}（来自 VORN_UPDATE_FEED）", source);
    return source;
}

bool is_remote(std::string_view source) {
    source = trim(source);
    return (source.starts_with("http://") && source.size() >= 7) ||
           (source.starts_with("https://") && source.size() >= 8);
}

Result<std::string> read_source(std::string_view raw) {
    std::string source(trim(raw));
    if (source.empty()) return fail(std::string(NO_FEED));
    if (refused_scheme(source)) return fail(fmt::format("更新源只收 https:// 地址或本机文件：{}", source));
    if (!is_remote(source)) {
        source = local_path(source);
        auto w = storage::read_whole(source, FEED_MOST);
        if (w.status == storage::Whole::Status::missing)
            return fail(fmt::format("读不了更新源 {}：{}", source, std::strerror(ENOENT)));
        if (w.status == storage::Whole::Status::refused) return fail(fmt::format("读不了更新源：{}", w.why));
        if (!is_utf8(w.bytes)) return fail(fmt::format("读不了更新源 {}：不是 UTF-8 文本", source));
        return std::move(w.bytes);
    }
    std::vector<std::string> argv = {"curl", "--fail", "--silent", "--show-error", "--location", "--max-time", "20",
                                     "--retry", "1", "--max-filesize", std::to_string(FEED_MOST)};
    argv.insert(argv.end(), CURL_HTTPS_ONLY.begin(), CURL_HTTPS_ONLY.end());
    argv.insert(argv.end(), {"--url", source});
    proc::Output out = proc::run(argv,
                                 {.timeout = std::chrono::seconds(90), .max_output = FEED_MOST});
    if (out.overflowed) return fail(fmt::format("更新源 {} 超过 {} MB", source, FEED_MOST >> 20));
    if (!out.started) {
        if (!has_tool("curl")) return fail("没有 curl：装一个 curl，或者把更新源写成本地文件路径");
        return fail(fmt::format("跑不了 curl：{}", out.start_error));
    }
    if (!out.success()) {
        std::string detail(trim(text::lossy_utf8(out.err)));
        if (detail.empty()) detail = fmt::format("curl 退出码 {}", exit_text(out));
        return fail(fmt::format("取不到更新源 {}：{}", source, detail));
    }
    if (!is_utf8(out.out)) return fail(fmt::format("更新源 {} 不是 UTF-8 文本", source));
    return std::move(out.out);
}

Result<std::vector<Release>> parse_feed(std::string_view text) {
    json::Parsed parsed = json::parse(text);
    if (!parsed) return fail(fmt::format("更新源不是 JSON：{}", parsed.error().text()));
    const json::Value& doc = parsed.value();

    std::vector<const json::Value*> candidates;
    if (const json::Array* a = doc.as_array()) {
        for (const auto& e : *a) candidates.push_back(&e);
    } else if (const json::Value* releases = doc.get("releases"); releases && releases->is_array()) {
        for (const auto& e : *releases->as_array()) candidates.push_back(&e);
    } else if (const json::Value* latest = doc.get("latest")) {
        candidates.push_back(latest);
    } else {
        candidates.push_back(&doc);
    }

    std::vector<Release> taken;
    for (const json::Value* c : candidates) {
        auto r = Release::from_json(*c);
        if (!r) continue;
        bool seen = std::any_of(taken.begin(), taken.end(), [&](const Release& t) { return t.version == r->version; });
        if (!seen) taken.push_back(std::move(*r));
    }
    if (taken.empty()) return fail("更新源里没有能读的发布（每一条都要有一个 version）");
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Release& a, const Release& b) { return newer(a.version, b.version); });
    return taken;
}

const Release* pick(const std::vector<Release>& releases, bool allow_prerelease) {
    const Release* best = nullptr;
    const Release* best_stable = nullptr;
    for (const Release& r : releases) {
        if (!best || newer(r.version, best->version)) best = &r;
        if (!r.version.pre && (!best_stable || newer(r.version, best_stable->version))) best_stable = &r;
    }
    if (allow_prerelease || !best_stable) return best;
    return best_stable;
}

std::string Check::report() const {
    std::string verdict;
    const std::string v = decision.release.version.text();
    switch (decision.kind) {
    case Decision::UpToDate: verdict = "已是最新"; break;
    case Decision::Update:
        verdict = decision.release.mandatory ? fmt::format("必须更新到 {}", v) : fmt::format("可更新到 {}", v);
        break;
    case Decision::FeedBehind: verdict = fmt::format("更新源比本机旧（源里最新 {}）", v); break;
    }
    return fmt::format("{} 个发布 · {} · 检查于 {}", releases, verdict, datetime_text(time));
}

Result<Check> check(Manifest& manifest, std::string_view source, uint64_t now) {
    auto text = read_source(source);
    if (!text) return fail(text.error());
    auto releases = parse_feed(*text);
    if (!releases) return fail(releases.error());
    const Release* release = pick(*releases, manifest.allow_prerelease);
    if (!release) return fail(fmt::format("更新源里没有可用的发布：{}", source));
    manifest.latest = *release;
    manifest.last_check = now;
    return Check{std::string(source), *manifest.decision(), releases->size(), now};
}

Result<Check> check_default(Manifest& manifest, uint64_t now) {
    std::string source = default_source(manifest);
    if (source.empty()) return fail(std::string(NO_FEED));
    return check(manifest, source, now);
}

Result<std::string> check_job() {
    Manifest m = load_now().manifest;
    auto checked = check_default(m, now());
    if (!checked) return fail(checked.error());
    if (auto saved = m.save(); !saved) return fail(fmt::format("查到了，但没写回版本记录：{}", saved.error()));
    remember(m);
    return checked->report();
}

const Release* offer_candidate(const Manifest& manifest, const std::optional<Version>& shown,
                               const std::optional<Version>& offered) {
    const Release* candidate = manifest.mandatory_update();
    auto decision = manifest.decision();
    if (!candidate && decision && decision->kind == Decision::Update) candidate = &*manifest.latest;
    if (!candidate) return nullptr;
    if (shown == candidate->version) return nullptr;
    if (!candidate->mandatory && offered == candidate->version) return nullptr;
    return candidate;
}

Result<Manifest> set_feed(std::string_view feed_text) {
    Manifest m = load_now().manifest;
    m.with_feed(feed_text);
    if (auto saved = m.save(); !saved) return fail(saved.error());
    remember(m);
    return m;
}

std::string Release::asset_name() const {
    std::string_view u = url;
    u = u.substr(0, u.find_first_of("?#"));
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    if (auto slash = u.rfind('/'); slash != std::string_view::npos) u.remove_prefix(slash + 1);
    bool looks_like_host = u.size() >= 4 && u.starts_with("http");
    // "." and ".." would name the updates folder or its parent, which a failed
    // download then tries to remove.
    bool only_dots = u.find_first_not_of('.') == std::string_view::npos;
    if (!u.empty() && u.find('.') != std::string_view::npos && !looks_like_host && !only_dots) return std::string(u);
    return fmt::format("android-vorn_{}_{}.deb", version.text(), ARCH);
}

std::optional<fs::path> updates_dir() {
    auto home = env_text("HOME");
    if (!home || home->empty()) return std::nullopt;
    fs::path dir = fs::path(*home) / "Downloads" / "android-vorn-updates";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

Result<fs::path> download(const Release& release) {
    auto dir = updates_dir();
    if (!dir) return fail("定位不到 ~/Downloads：HOME 是空的");
    return download_to(*dir, release);
}

Result<fs::path> download_to(const fs::path& folder, const Release& release) {
    std::string url(trim(release.url));
    if (url.empty()) return fail(fmt::format("{} 这条发布没有下载地址", release.version.text()));
    if (refused_scheme(url)) return fail(fmt::format("下载地址只收 https:// 或本机文件：{}", url));
    // The digest is what makes the package the one the feed announced.
    std::string expected(trim(release.sha256));
    if (expected.empty())
        return fail(fmt::format("{} 这条发布没有 sha256：没法校验的包不下载", release.version.text()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string name = release.asset_name();
    fs::path target = folder / name;

    // Fetched under a private temporary name; the package name only ever
    // holds a file whose digest was checked.
    std::string pattern = (folder / ("." + name + ".part-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("写不了 {}：{}", folder.string(), std::strerror(errno)));
    ::close(fd);
    const fs::path temp = pattern;
    auto drop = [&] { fs::remove(temp, ec); };

    if (!is_remote(url)) {
        const std::string path = local_path(url);
        if (!fs::copy_file(path, temp, fs::copy_options::overwrite_existing, ec)) {
            drop();
            return fail(fmt::format("复制不了 {}：{}", path, ec.message()));
        }
    } else {
        std::vector<std::string> argv = {"curl", "--fail", "--silent", "--show-error", "--location", "--max-time", "600"};
        argv.insert(argv.end(), CURL_HTTPS_ONLY.begin(), CURL_HTTPS_ONLY.end());
        argv.insert(argv.end(), {"--output", temp.string(), "--url", url});
        proc::Output out = proc::run(argv, {.timeout = std::chrono::seconds(660)});
        if (!out.started) {
            drop();
            if (!has_tool("curl")) return fail("没有 curl：装一个 curl 再下载");
            return fail(fmt::format("跑不了 curl：{}", out.start_error));
        }
        // curl's own lines belong to whoever watches this process.
        const std::string said = text::escaped_lines(out.out), complained = text::escaped_lines(out.err);
        std::fwrite(said.data(), 1, said.size(), stdout);
        std::fwrite(complained.data(), 1, complained.size(), stderr);
        if (!out.success()) {
            drop();
            return fail(fmt::format("下载失败：curl 退出码 {}", exit_text(out)));
        }
    }

    auto actual = sha256_of(temp);
    if (!actual) {
        drop();
        return fail(actual.error());
    }
    if (!same_ignoring_case(expected, *actual)) {
        drop();
        return fail(fmt::format("校验失败：feed 里是 {}，实际是 {}，下载的文件已删除", expected, *actual));
    }
    ::chmod(temp.c_str(), 0644);
    fs::rename(temp, target, ec);
    if (ec) {
        drop();
        return fail(fmt::format("替换不了 {}：{}", target.string(), ec.message()));
    }
    return target;
}

std::string digest_text(const Release& release) {
    std::string digest(trim(release.sha256));
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digest;
}

Result<std::string> sha256_of(const fs::path& path) {
    struct Tool {
        std::string name;
        std::vector<std::string> argv;
    };
    const Tool tools[] = {{"sha256sum", {"sha256sum", path.string()}},
                          {"shasum", {"shasum", "-a", "256", path.string()}}};
    size_t missing = 0;
    for (const Tool& tool : tools) {
        proc::Output out = proc::run(tool.argv, {.timeout = std::chrono::minutes(5)});
        if (!out.started) {
            if (!has_tool(tool.name)) {
                ++missing;
                continue;
            }
            return fail(fmt::format("跑不了 {}：{}", tool.name, out.start_error));
        }
        if (!out.success()) continue;
        std::istringstream words(text::lossy_utf8(out.out));
        std::string first;
        words >> first;
        if (!hex_digest(first)) continue;
        for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return first;
    }
    if (missing == 2) return fail("没有 sha256sum，也没有 shasum：装 coreutils 才能校验下载");
    return fail("算不出 sha256：两个工具都没有给出摘要");
}

bool has_tool(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        fs::path full = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

int install_route() {
    if (has_tool("pkexec") && has_tool("dpkg")) return 0;
    if (has_tool("xdg-open")) return 1;
    return 2;
}

Result<std::string> install(const fs::path& package, int route) {
    if (route == 0) {
        VORN_TRY(spawn_detached("pkexec", {"dpkg", "-i", package.string()}));
        return std::string("已请系统安装：授权框里确认后装好，重启客户端就是新版");
    }
    if (route == 1) {
        VORN_TRY(spawn_detached("xdg-open", {package.string()}));
        return std::string("已交给系统安装器：装好之后重启客户端就是新版");
    }
    return fail(
        fmt::format("这台机器没有 pkexec/dpkg/xdg-open：在终端里跑 sudo dpkg -i {}", files::shell_word(package.string())));
}

std::string install_hint(const fs::path& package) {
    std::error_code ec;
    auto size = fs::file_size(package, ec);
    std::string size_text = ec ? "?" : human_size(size);
    // The command is for copying into a terminal: the feed names the file.
    return fmt::format("已下载 {}（{}）\n安装：sudo dpkg -i {}\n装完启动一次，版本记录会自己认到新版本", package.string(),
                       size_text, files::shell_word(package.string()));
}

Result<std::string> reveal(const fs::path& package) {
    fs::path parent = package.parent_path();
    std::string folder = parent.empty() ? package.string() : parent.string();
    const std::vector<std::pair<std::string, std::vector<std::string>>> candidates = {
        {"xdg-open", {folder}}, {"gio", {"open", folder}}, {"nautilus", {folder}},
        {"dolphin", {folder}},  {"thunar", {folder}},
    };
    for (const auto& [program, args] : candidates) {
        if (!has_tool(program)) continue;
        VORN_TRY(spawn_detached(program, args));
        return fmt::format("已在文件管理器里打开 {}", folder);
    }
    return fail(fmt::format("打不开文件管理器：{}", folder));
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the installer outlives this program and its terminal.
    // Signals this process ignores are not the installer's business.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(fmt::format("跑不了 {}：{}", program, std::strerror(rc)));
    // Nobody waits for the outcome, but the child must not stay a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace version

void start_version_check() {
    version::Manifest m = version::state();
    auto checked = version::check_default(m, version::now());
    if (!checked) {
        fmt::print(stderr, "更新检查失败：{}\n", text::escaped(checked.error()));
        return;
    }
    if (auto saved = m.save(); !saved) {
        fmt::print(stderr, "更新检查：{}（没写回版本记录：{}）\n", text::escaped(checked->report()), text::escaped(saved.error()));
        return;
    }
    version::remember(m);
    fmt::print(stderr, "更新检查：{}\n", text::escaped(checked->report()));
}
