// The commands that reach the phone's settings store and its shell.

#include <array>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "automation/agent.hpp"
#include "base/config.hpp"
#include "base/shell_quote.hpp"

namespace agent {

namespace {

constexpr std::array<std::string_view, 12> WHITELIST = {"pm",  "am",      "cmd", "svc",   "settings", "dumpsys",
                                                        "getprop", "wm", "input", "id", "date",     "appops"};

struct Refused {
    std::string_view found;
    std::string_view name;
};

// Shell syntax that would chain, redirect or substitute commands; the first
// hit names the refusal.
constexpr std::array<Refused, 9> REFUSED = {{{";", "分号"},
                                             {"&", "逻辑连接符"},
                                             {"||", "逻辑连接符"},
                                             {"|", "管道"},
                                             {">", "重定向"},
                                             {"<", "重定向"},
                                             {"`", "反引号"},
                                             {"$(", "命令替换"},
                                             {"\n", "换行"}}};

struct Changing {
    std::string_view first;
    std::vector<std::string_view> second;  // empty: every sub-command changes the phone
};

const std::array<Changing, 6> CHANGING = {{
    {"pm", {"clear", "grant", "reset", "revoke", "enable", "install", "uninstall", "disable-user"}},
    {"am", {"broadcast", "force-stop", "instrument"}},
    {"cmd", {}},
    {"svc", {}},
    {"settings", {"put", "delete"}},
    {"appops", {"set", "reset"}},
}};

std::string whitelist_text() {
    std::string list = "[";
    for (size_t i = 0; i < WHITELIST.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", WHITELIST[i]);
    return list + "]";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The words of the command as a shell would split them, quotes and
// backslashes taken away and nothing expanded; none when a quote is left
// open. Each word then goes to the phone quoted, so "$HOME", "${…}" and
// globs reach the command as the caller wrote them.
std::optional<std::vector<std::string>> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (is_space(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i < line.size()) word += line[i];
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() && std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// A sub-command word the phone's shell passes on as written. Quotes,
// escapes, expansions and leading options ("settings --user 0 put") could
// hide a changing sub-command, so anything else counts as changing.
bool plain_word(std::string_view w) {
    if (w.empty() || w.front() == '-') return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool changes_phone(std::string_view first, std::string_view second) {
    for (const auto& c : CHANGING) {
        if (c.first != first) continue;
        if (c.second.empty()) return true;
        if (second.empty()) return false;
        if (!plain_word(second)) return true;
        for (auto w : c.second)
            if (w == second) return true;
        return false;
    }
    return false;
}

// The settings value, or none when adb could not start (the failure is recorded).
std::optional<std::string> read_setting(const std::string& serial, const std::string& ns, const std::string& key) {
    auto run = run_phone(serial, fmt::format("settings get {} {}", files::quote(ns), files::quote(key)));
    if (failed(run, "SHELL_FAILED", {})) return std::nullopt;
    return std::string(adb::trim(run.output));
}

}  // namespace

int setting(const std::string& serial, const Globals& globals, const Args& operands, bool write) {
    if (operands.size() < 2) {
        bad("BAD_ARGS", write ? "用法：--setting-set <namespace> <key> <value>" : "用法：--setting-get <namespace> <key>");
        return 2;
    }
    const std::string& ns = operands[0];
    const std::string& key = operands[1];
    // A dry run of a write answers with the command and its token only; the
    // value before, which only a refusal shows, is not asked of the phone.
    const bool dry_write = write && globals.dry_run && operands.size() > 2;
    auto before = dry_write ? std::optional<std::string>("") : read_setting(serial, ns, key);
    if (!before) return 1;
    if (!write) {
        answer({{"namespace", text_of(ns)}, {"key", text_of(key)}, {"value", text_of(*before)}},
               fmt::format("{}/{} = {}", ns, key, *before));
        return 0;
    }
    if (operands.size() == 2) {
        bad("BAD_ARGS", "要给一个新值：--setting-set <namespace> <key> <value>");
        return 2;
    }
    const std::string& value = operands[2];
    const std::string line =
        fmt::format("settings put {} {} {}", files::quote(ns), files::quote(key), files::quote(value));
    if (auto stop = guard(globals, line, fmt::format("{}/{}: {} → {}", ns, key, *before, value))) return *stop;
    // A refused write shows as an unchanged value read back below.
    run_phone(serial, line);
    auto after = read_setting(serial, ns, key);
    if (!after) return 1;
    answer({{"namespace", text_of(ns)}, {"key", text_of(key)}, {"before", text_of(*before)}, {"after", text_of(*after)}},
           fmt::format("{}/{}：{} → {}", ns, key, *before, *after));
    return 0;
}

int shell(const std::string& serial, const Globals& globals, const Args& operands) {
    std::string line;
    for (size_t i = 0; i < operands.size(); ++i) {
        if (i) line += ' ';
        line += operands[i];
    }
    const auto words = words_of(line);
    if (words.empty()) {
        bad("BAD_ARGS", fmt::format("用法：--shell <命令>（白名单：{}）", whitelist_text()));
        return 2;
    }
    if (!config::get().agent_allow_shell) {
        bad("UNSUPPORTED", "白名单命令已在设置里关闭（[agent] allow_shell = false）");
        return 2;
    }
    const std::string_view first = words[0];
    bool listed = false;
    for (auto w : WHITELIST)
        if (w == first) listed = true;
    if (!listed) {
        bad("UNSUPPORTED", fmt::format("{} 不在白名单里；允许 {}", first, whitelist_text()));
        return 2;
    }
    for (const auto& r : REFUSED) {
        if (line.find(r.found) != std::string::npos) {
            bad("BAD_ARGS", fmt::format("命令里不能有{}：参数要单独传", r.name));
            return 2;
        }
    }
    const auto given = shell_words(line);
    if (!given) {
        bad("BAD_ARGS", "命令里的引号没有配对：参数要单独传");
        return 2;
    }
    // The whitelisted command word as it is, every argument one quoted word.
    std::string command(first);
    for (size_t i = 1; i < given->size(); ++i) command += " " + files::quote((*given)[i]);
    if (changes_phone(first, words.size() > 1 ? words[1] : std::string_view{}))
        if (auto stop = guard(globals, command, first)) return *stop;
    auto run = run_phone(serial, command);
    if (failed(run, "SHELL_FAILED", {"Exception", "Permission denied"})) return 1;
    const std::string out(adb::trim(run.output));
    answer({{"command", text_of(command)}, {"stdout", text_of(out)}}, out.empty() ? "(无输出)" : out);
    return 0;
}

}  // namespace agent
