// The phone clipboard from a shell (read, write with a read-back, clear) and
// typing the newest SMS verification code into the phone.

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/text.hpp"
#include "cli/cli_internal.hpp"
#include "clipboard/clip.hpp"
#include "clipboard/sms.hpp"

namespace cli {

namespace {

void get(const std::string& serial) {
    // An unreadable clipboard is a failure, not an empty one.
    auto text = clip::get_text(serial);
    if (!text) {
        err("{}", text.error());
        end(1);
    }
    if (text->empty()) out("手机剪贴板是空的");
    else if (::isatty(STDOUT_FILENO)) out("{}", Lines{*text});
    else {
        // Into a pipe or a file the text goes as it is, for the script that
        // reads it; only a terminal would act on its control bytes.
        // plain-safe(text->data()): not a terminal
        std::fwrite(text->data(), 1, text->size(), stdout);
        std::fputc('\n', stdout);
    }
}

void set(const std::string& serial, const Operands& ops) {
    std::string text;
    for (const auto& part : ops.list) text += (&part == &ops.list.front() ? "" : " ") + part;
    if (text.empty()) {
        err("用法：--clip-set <文本>");
        end(1);
    }
    if (!clip::write(serial, text) || !clip::read_after_write(serial, text)) {
        err("写入手机剪贴板失败");
        end(1);
    }
    out("已写入手机剪贴板（{} 字）", text::char_count(text));
}

void clear(const std::string& serial) {
    if (!clip::clear(serial)) {
        err("清空失败");
        end(1);
    }
    out("已清空手机剪贴板");
}

void fill_code(const std::string& serial) {
    const auto messages = sms::read(serial, std::chrono::seconds(300));
    if (!messages) {
        err("{}", messages.error());
        end(1);
    }
    auto best = sms::best_code(*messages);
    if (!best) {
        out("没有找到验证码");
        return;
    }
    sms::fill(serial, best->first);
    out("已输入验证码 {}", best->first);
}

}  // namespace

bool run_clip_command(std::string_view word, const std::string& serial, const Operands& ops) {
    if (word == "--clip-get") get(serial);
    else if (word == "--clip-set") set(serial, ops);
    else if (word == "--clip-clear") clear(serial);
    else if (word == "--fill-code") fill_code(serial);
    else return false;
    return true;
}

}  // namespace cli
