// The clipboard's operations on the record and the tasks its handlers return.

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/task.hpp"
#include "base/helpers.hpp"
#include "base/text.hpp"
#include "clipboard/clip_text.hpp"
#include "clipboard/clipkind.hpp"
#include "clipboard/sms.hpp"
#include "clipboard/ui/clip_tasks.hpp"

namespace clipui {
namespace {

Text present(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// The computer text of one poll, handed from the window's answer (GUI
// thread) to the poll's job, which must not wait on the GUI thread's turn.
class HandOver {
public:
    void put(Text text) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            text_ = std::move(text);
            done_ = true;
        }
        ready_.notify_all();
    }
    Text take(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [&] { return done_; });
        done_ = true;  // a late answer is dropped
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;
    Text text_;
};

}  // namespace

Task read_pc(std::function<Message(Text)> to_message) {
    WindowRequest request;
    request.kind = WindowRequest::Kind::ReadClipboard;
    request.answer = [to_message = std::move(to_message)](std::optional<std::string> text, bool) {
        return to_message(present(std::move(text)));
    };
    return Task::window(std::move(request));
}

Task write_pc(const std::string& text) {
    WindowRequest request;
    request.kind = WindowRequest::Kind::WriteClipboard;
    request.text = text;
    return Task::window(std::move(request));
}

Task poll_clipboards(const std::string& serial, bool manual) {
    auto computer = std::make_shared<HandOver>();
    Task read = read_pc([computer](Text text) -> Message {
        computer->put(std::move(text));
        return msg::Noop{};
    });
    Task job = Task::perform(
        [serial, computer, manual] {
            Text phone = clipsync::phone_clipboard(serial);
            const bool as_is = !phone || clipsync::holdable(*phone);
            if (!as_is) phone = text::lossy_utf8(*phone);
            return msg::ClipChanged{computer->take(PC_READ_WAIT), std::move(phone), manual, as_is};
        },
        [](msg::ClipChanged changed) -> Message { return changed; });
    return Task::batch({std::move(read), std::move(job)});
}

Task write_phone_clipboard(const std::string& serial, const std::string& text, clipboard_log::Source source) {
    return Task::perform([serial, text] { return clipsync::write_phone_clipboard(serial, text); },
                         [text, source](bool ok) -> Message {
                             return msg::PhoneClipWritten{text, ok, static_cast<uint8_t>(source)};
                         });
}

std::string writing_notice(const std::string& text) {
    return fmt::format("正在写入手机剪贴板（{} 字）…", cliptext::length(text));
}

}  // namespace clipui

Task App::record_clip(const std::string& text, clipboard_log::Source source) {
    clipboard_log::push(clip_log, text, stamp(), source);
    return save_clip_log();
}

Task App::save_clip_log() const {
    return Task::perform(
        [save = clipboard_log::save_later(clip_log)] {
            save();
            return true;
        },
        [](bool) -> Message { return msg::Noop{}; });
}

clipboard_log::Source App::clip_source_of(std::string_view text) const {
    return clipboard_log::source_of(clip_log, text);
}

void App::start_clip_flow(clipsync::Direction direction, const std::string& text) {
    clip_flow_at = clipsync::Flow{Clock::now(), direction, false, clipkind::classify(text)};
}

Task App::apply_clip_step(const clipsync::Step& step) {
    using clipsync::Step;
    switch (step.action) {
    case Step::None:
        return {};
    case Step::ToPc: {
        clip_read_pc = step.text;
        Task saved = record_clip(step.text, clipboard_log::Source::Phone);
        start_clip_flow(clipsync::Direction::ToPc, step.text);
        notice = clipsync::step_status(step);
        return Task::batch({std::move(saved), clipui::write_pc(step.text)});
    }
    case Step::ToPhone: {
        // The phone may have been left while the poll was out.
        if (serial.empty()) return {};
        clip_read_phone = step.text;
        Task saved = record_clip(step.text, clipboard_log::Source::Pc);
        start_clip_flow(clipsync::Direction::ToPhone, step.text);
        notice = clipsync::step_status(step);
        return Task::batch(
            {std::move(saved), clipui::write_phone_clipboard(serial, step.text, clipboard_log::Source::Pc)});
    }
    }
    return {};
}

Task App::fetch_code() {
    if (serial.empty()) return {};
    notice = "正在读最近 5 分钟的短信…";
    return Task::perform(
        [serial = serial] {
            msg::CodeReady ready;
            const auto messages = sms::read(serial, std::chrono::seconds(300));
            if (!messages) ready.failed = messages.error();
            else if (auto best = sms::best_code(*messages))
                ready.code = std::pair{best->first, best->second.address};
            return ready;
        },
        [](msg::CodeReady ready) -> Message { return ready; });
}
