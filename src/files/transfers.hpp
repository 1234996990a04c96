#pragma once
// Uploads and downloads of single files in chunks through the phone-side
// service, and the transfer history `transfers.log`. A `Mover` carries one
// transfer: the service is looked up once, one kept connection carries
// several chunk requests at a time, and it moves in steps (so the desktop
// can show progress between them); `run` drives a whole transfer at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace transfers {

inline constexpr uint64_t TRANSFER_CHUNK = 262144;
// Chunk requests sent ahead of their replies on a transfer's one connection,
// so neither side waits for the other between chunks. Only the socket
// buffers hold them: the memory of a transfer stays one chunk.
inline constexpr size_t IN_FLIGHT = 8;

struct Transfer {
    std::string file_name;
    std::filesystem::path local_path;
    std::string phone_path;
    std::string direction = "up";  // "up" computer to phone, "down" phone to computer
    std::string status = "排队";   // "排队", "传输中", "完成", "失败"
    uint64_t done = 0;
    uint64_t total = 0;
};

// An upload of a dropped file into a phone folder: its name ("文件" when it
// has none that is UTF-8) and its size now.
Transfer upload_of(const std::filesystem::path& local, std::string_view phone_folder);
// A download into the downloads folder, under a name no other file there
// has and `also_taken` does not refuse (downloads queued but not yet begun).
Transfer download_of(std::string_view phone_path,
                     const std::function<bool(const std::filesystem::path&)>& also_taken = {});

// ---- transfers in steps -------------------------------------------------------

using Progress = std::function<void(const Transfer&)>;

// Where a transfer stands after a step.
struct Step {
    uint64_t done = 0;
    uint64_t total = 0;
    bool finished = false;
};

// One transfer under way. `advance` is called by one thread at a time and
// keeps the connection, the local file and the requests in flight from one
// call to the next; `cancel` and `finished` may be called from any thread.
// The step in which the last byte lands completes an upload: the phone file
// is cut to its length. A download reports its last byte first; the step
// after it puts the file on the disk and renames it into place from its
// ".part" sibling (one of its own, `files::part_of`). A download that never
// completed leaves no ".part".
class Mover {
public:
    Mover(std::string serial, Transfer transfer);
    ~Mover();
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    // Moves chunks until the deadline has passed (at least one chunk when
    // one is due) or the transfer ended. `each_chunk` sees every chunk the
    // phone answered. After an error or a cancel every later call fails.
    Result<Step> advance(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk = {});
    void cancel() { cancelled_.store(true); }
    bool finished() const { return finished_.load(); }
    const Transfer& transfer() const { return t_; }

private:
    struct Link;
    Result<void> open();
    Result<bool> upload_step(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk);
    Result<bool> download_step(std::chrono::steady_clock::time_point deadline, const Progress& each_chunk);

    std::string serial_;
    Transfer t_;
    // The names this transfer alone grows its file under.
    std::filesystem::path part_;
    std::string phone_part_;
    std::unique_ptr<Link> link_;
    std::optional<std::string> failed_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

// ---- whole transfers ----------------------------------------------------------

// Runs the transfer to its end, updating `done`, `total` and `status`, and
// appends its line to the history. Progress is reported once per chunk the
// phone answered; cancelling ends it as failed ("已取消"). A download grows
// in the file's ".part" sibling, which becomes the file once complete.
Result<void> run(const std::string& serial, Transfer& transfer, const Progress& progress = {},
                 const std::atomic<bool>* cancel = nullptr);

// ---- history ------------------------------------------------------------------

std::filesystem::path downloads_dir();
std::filesystem::path transfer_log_path();
std::string finished_record(const Transfer& t);
std::string failed_record(const Transfer& t, std::string_view why);
// Appends "{stamp}\t{record}\n" to the history (private to the user).
void record_transfer(std::string_view record);
// The newest lines first, at most 8.
std::vector<std::string> load_transfer_history();

// Runs notify-send; writes "[notify] {title}: {body}" to stderr when it fails.
void notify_desktop(const std::string& title, const std::string& body);

}  // namespace transfers
