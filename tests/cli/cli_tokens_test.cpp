// Session tokens per phone, as new processes of the command line find them:
// phones booted one after another from one home folder each answer every
// session word with their own token, and no phone, nor anything listening
// at a phone's address, is ever shown another phone's token.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config.hpp"
#include "base/net.hpp"
#include "base/proc.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "support/session_sim.hpp"
#include "support/sim_world.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Ran {
    std::string out, err;
    int status = -1;
};

Ran run_cli(const simtest::SimWorld& world, const session_test::SettingsScope& settings, std::vector<std::string> args) {
    args.insert(args.begin(), VORN_CLIENT_BIN);
    const std::vector<std::string> env = {
        "PATH=" + (world.home() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=" + settings.home().string(),
        "ANDROID_VORN_CONFIG=" + (settings.home() / "config.conf").string(),
        "ANDROID_VORN_DEX=" + (settings.home() / "vorn-server.dex").string(),
        "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "ANDROID_VORN_DATA=", "VORN_NO_MDNS=1",
        "VORN_DEBUG=", "DISPLAY=", "WAYLAND_DISPLAY="};
    auto r = proc::run(args, {.timeout = 60s, .env = env});
    EXPECT_TRUE(r.started && !r.timed_out) << args[1];
    return {r.out, r.err, r.status};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A listener at a phone's address that is no phone service: it keeps every
// byte each caller sent before it hung up or fell silent.
class Eavesdropper {
public:
    Eavesdropper(const std::string& host, uint16_t port) {
        auto listener = net::listen(host, port);
        if (!listener) return;
        server_.emplace(std::move(*listener), [this](net::Socket& s) {
            s.set_read_timeout(1000ms);
            char buf[4096];
            std::string got;
            for (auto r = s.read_some({buf, sizeof buf}); r.status == net::Io::ok; r = s.read_some({buf, sizeof buf}))
                got.append(buf, r.n);
            std::lock_guard lock(mutex_);
            heard_ += got;
        });
    }
    bool listening() const { return server_.has_value(); }
    std::string heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    std::mutex mutex_;
    std::string heard_;
    std::optional<net::Server> server_;
};

}  // namespace

TEST(CliTokens, EveryBootedPhoneAnswersSessionWordsFromANewProcess) {
    session_test::SettingsScope settings(simtest::SimWorld::settings_with_own_ports());
    simtest::SimWorld world;
    const auto phones = session_test::wifi_phones_booted_elsewhere(world, settings, 3);
    ASSERT_EQ(phones.size(), 3u);
    std::map<std::string, std::string> token_of;
    for (const auto& p : phones) {
        auto token = adb::session_token(p.serial);
        ASSERT_TRUE(token) << p.serial;
        token_of[p.serial] = *token;
    }
    // The token file keeps its meaning: the phone booted last.
    EXPECT_EQ(auth::current(), token_of[phones[2].serial]);

    const std::vector<std::vector<std::string>> words = {
        {"--rpc-stats"}, {"--logs"}, {"--stats"}, {"--sms-recent"}, {"--watch", "1"}};
    for (const auto& p : phones) {
        for (const auto& w : words) {
            std::vector<std::string> args{"--serial", p.serial};
            args.insert(args.end(), w.begin(), w.end());
            const Ran r = run_cli(world, settings, args);
            EXPECT_EQ(r.status, 0) << p.serial << " " << w[0] << "\n" << r.out << r.err;
            EXPECT_EQ(r.err.find("连不上"), std::string::npos) << p.serial << " " << w[0] << "\n" << r.err;
        }
    }

    // Each phone saw its own token and never another's.
    for (const auto& p : phones) {
        const auto lines = world.log_lines(p.serial, "auth");
        EXPECT_FALSE(lines.empty()) << p.serial;
        for (const auto& [serial, token] : token_of) {
            if (serial == p.serial) continue;
            for (const auto& line : lines)
                EXPECT_EQ(line.find(simtest::token_fingerprint(token)), std::string::npos) << p.serial << " got " << serial << "'s token";
        }
    }

    // Kept per phone, private, for every process of the user.
    const fs::path folder = settings.home() / ".android-vorn" / "tokens";
    EXPECT_EQ(mode_of(folder), 0700u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
        EXPECT_EQ(e.path().filename().string().find(':'), std::string::npos) << e.path();
    }
    EXPECT_EQ(files, 3u);
}

// A phone whose service started again from elsewhere (here: booted by a
// process of another home, so this home's kept token is stale) is asked
// for its token once the stale one is refused, and the kept one replaced.
TEST(CliTokens, AStaleKeptTokenIsReplacedByThePhones) {
    session_test::SettingsScope settings(simtest::SimWorld::settings_with_own_ports());
    simtest::SimWorld world;
    const auto phone = world.add_phone("", simtest::Kind::Wifi);
    ASSERT_EQ(session_test::boot_elsewhere(world, settings, phone.serial).status, 0);
    const auto first = adb::session_token(phone.serial);
    ASSERT_TRUE(first);
    {
        session_test::SettingsScope other(simtest::SimWorld::settings_with_own_ports());
        // The same ports as the first home, so the same service is replaced.
        fs::copy_file(settings.home() / "config.conf", other.home() / "config.conf",
                      fs::copy_options::overwrite_existing);
        // A dex of another size: the running service is restarted, not kept.
        std::ofstream(other.home() / "vorn-server.dex") << "another dex";
        ASSERT_EQ(session_test::boot_elsewhere(world, other, phone.serial).status, 0);
    }
    const auto second = adb::session_token(phone.serial);
    ASSERT_TRUE(second);
    ASSERT_NE(first, second);

    const Ran r = run_cli(world, settings, {"--serial", phone.serial, "--rpc-stats"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    bool replaced = false;
    for (const auto& e : fs::directory_iterator(settings.home() / ".android-vorn" / "tokens")) {
        std::ifstream in(e.path());
        std::string t;
        in >> t;
        replaced = replaced || t == *second;
    }
    EXPECT_TRUE(replaced);
}

// The token file holds a USB phone's token; a Wi-Fi phone with no service
// of its own has something else listening at its address. That listener
// never hears the USB phone's token.
TEST(CliTokens, APhoneWithoutItsOwnTokenIsNeverSentAnothers) {
    session_test::SettingsScope settings(simtest::SimWorld::settings_with_own_ports());
    simtest::SimWorld world;
    const auto usb = world.add_phone("", simtest::Kind::Usb);
    const auto wifi = world.add_phone("", simtest::Kind::Wifi);
    ASSERT_EQ(session_test::boot_elsewhere(world, settings, usb.serial).status, 0);
    const auto usb_token = auth::current();
    ASSERT_TRUE(usb_token);

    const uint16_t rpc_port = uint16_t(config::get().net_control_port + 6);
    Eavesdropper ear(wifi.addr, rpc_port);
    ASSERT_TRUE(ear.listening());
    (void)run_cli(world, settings, {"--serial", wifi.serial, "--rpc-stats"});
    (void)run_cli(world, settings, {"--serial", wifi.serial, "--sms-recent"});
    std::this_thread::sleep_for(300ms);
    const std::string heard = ear.heard();
    EXPECT_FALSE(heard.empty()) << "nothing dialled the phone's address";
    EXPECT_EQ(heard.find(*usb_token), std::string::npos) << "the USB phone's token went to the Wi-Fi phone's address";
}
