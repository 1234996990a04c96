// The version and update commands: the version record, the feed override, the
// update check, the package download and marking an installed version. They
// need neither adb nor a phone.

#include <cstdio>
#include <filesystem>

#include "cli/cli_internal.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"
#include "settings/update.hpp"
#include "settings/version.hpp"

namespace cli {

namespace {

std::string first_operand(const Operands& ops) {
    const std::string* first = ops.at(1);
    return first ? std::string(text::trim(*first)) : std::string();
}

std::string path_text(const std::optional<std::filesystem::path>& p) { return p ? p->string() : std::string(); }

void print_raw(std::string_view text) {
    // plain-safe(text.data()): the version record's JSON, whose writer escapes every control character
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void show_version(const version::Manifest& m, uint64_t now) {
    out("vorn-client {}", version::RUNNING);
    const auto p = version::path();
    out("版本记录 {}", p ? p->string() : std::string("（定位不到数据目录）"));
    out("状态 {}", m.status());
    out("通道 {} · 更新源 {}", m.channel, version::source_label(m));
    out("上次检查 {}", version::ago_text(m.last_check, now));
    for (size_t i = 0; i < m.history.size() && i < 3; ++i) {
        const auto& entry = m.history[i];
        out("  {} {} {}", version::datetime_text(entry.at), entry.version.text(), entry.note);
    }
}

void show_record(const version::Manifest& m) {
    const auto p = version::path();
    if (!p) return print_raw(m.to_text());
    out("{}", p->string());
    if (auto stored = storage::read_at(*p)) print_raw(*stored);
    else print_raw(m.to_text());
}

void init_record(const version::Manifest& m) {
    auto saved = m.save();
    if (!saved) {
        err("{}", saved.error());
        end(1);
    }
    out("版本记录 {}", saved->string());
    version::remember(m);
}

void set_feed(const Operands& ops) {
    const std::string feed = first_operand(ops);
    std::error_code ec;
    if (!feed.empty() && !version::is_remote(feed) && !std::filesystem::exists(feed, ec))
        err("注意：{} 现在还不存在；发布它之后 --update-check 才读得到", feed);
    auto saved = version::set_feed(feed);
    if (!saved) {
        err("{}", saved.error());
        end(1);
    }
    out("更新源 {} · {}", version::source_label(*saved), path_text(version::path()));
}

void check_feed(version::Manifest& m, const Operands& ops, uint64_t now) {
    std::string source = first_operand(ops);
    // An operand serves this one check; the stored override stays.
    if (source.empty()) source = version::default_source(m);
    auto checked = version::check(m, source, now);
    if (!checked) {
        err("{}", checked.error());
        end(1);
    }
    if (auto saved = m.save()) out("版本记录 {}", saved->string());
    else err("{}", saved.error());
    const version::Release* mandatory = m.mandatory_update();
    version::remember(m);
    out("更新源 {}", source);
    out("{}", checked->report());
    if (checked->decision.kind == version::Decision::Update) {
        if (!checked->decision.release.notes.empty()) out("更新说明 {}", checked->decision.release.notes);
        out("下载：vorn-client --update-download");
    }
    if (mandatory) {
        out("必须更新：{} → {}", version::RUNNING, mandatory->version.text());
        end(3);
    }
}

void download_latest(const version::Manifest& m, const Operands& ops) {
    if (!m.latest) {
        err("还没有可下载的版本：先跑 --update-check");
        end(1);
    }
    version::Release release = *m.latest;
    if (std::string url = first_operand(ops); !url.empty()) release.url = url;
    if (version::compare(release.version, m.current) < 0)
        err("注意：更新源里的最新版是 {}，比正在运行的 {} 还旧；这次下载的是它", release.version.text(),
            m.current.text());
    auto package = version::download(release);
    if (!package) {
        err("{}", package.error());
        end(1);
    }
    out("已校验 sha256 {}", version::digest_text(release));
    out("{}", Lines{version::install_hint(*package)});
}

void mark_installed(version::Manifest& m, const Operands& ops, uint64_t now) {
    const std::string* first = ops.at(1);
    auto installed = first ? version::Version::parse(text::trim(*first)) : std::nullopt;
    if (!installed) {
        err("用法：--update-mark 0.2.0 [说明]");
        end(2);
    }
    if (installed->text() != version::RUNNING)
        err("注意：现在运行的是 {}，下次启动会以它为准把记录改回来（启动时的版本最可靠）", version::RUNNING);
    std::string note;
    for (size_t i = 1; i < ops.list.size(); ++i) note += (i > 1 ? " " : "") + ops.list[i];
    note = std::string(text::trim(note));
    if (note.empty()) note = "手动记录";
    m.record(*installed, note, now);
    auto saved = m.save();
    if (!saved) {
        err("{}", saved.error());
        end(1);
    }
    out("版本记录 {}", saved->string());
    out("当前版本 {} · 上一版 {}", m.current.text(), m.previous ? m.previous->text() : std::string("（无）"));
    version::remember(m);
}

}  // namespace

bool run_version_command(std::string_view word, const Operands& ops) {
    if (word != "--version" && !word.starts_with("--update-")) return false;
    const uint64_t now = version::now();
    version::Loaded loaded = version::load_now_at(version::path(), now);
    for (const auto& note : loaded.notes) err("{}", note);
    version::Manifest& m = loaded.manifest;

    if (word == "--version") show_version(m, now);
    else if (word == "--update-info") show_record(m);
    else if (word == "--update-init") init_record(m);
    else if (word == "--update-feed") set_feed(ops);
    else if (word == "--update-check") check_feed(m, ops, now);
    else if (word == "--update-download") download_latest(m, ops);
    else if (word == "--update-mark") mark_installed(m, ops, now);
    else return false;
    return true;
}

}  // namespace cli
