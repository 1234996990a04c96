#pragma once
// Test helpers for automation: a simulated phone with private settings and
// audit log, the error code of an answer, and a client of the automation
// daemon over a real loopback socket.

#include <gtest/gtest.h>

#include <string>

#include "automation/agent.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "support/session_env.hpp"
#include "support/sim_world.hpp"

namespace agent_test {

// One simulated USB phone; calls go through `agent::execute` as the daemon's do.
class Phone : public ::testing::Test {
protected:
    Phone() { agent::set_audit_dir(settings_.home() / "data"); }
    ~Phone() override { agent::set_audit_dir(std::nullopt); }

    json::Value call(const std::string& command, const agent::Args& args, agent::Globals g = {}) {
        g.json = true;
        return agent::execute(phone.serial, g, command, args).value();
    }
    std::vector<std::string> input_log() { return w.log_lines(phone.serial, "input"); }
    // A one-value state file of the phone without its line feed; empty when missing.
    std::string flag(const std::string& file) {
        auto v = w.state(phone.serial, file);
        if (v.ends_with('\n')) v.pop_back();
        return v;
    }

    session_test::SettingsScope settings_;
    simtest::SimWorld w;
    simtest::SimPhone phone = w.add_phone("AG1", simtest::Kind::Usb);
};

// The confirmation token of a command line on the phone (empty when none can be made).
inline std::string token_for(const std::string& serial, const std::string& line) {
    return agent::confirm_token(serial, line).value_or("");
}

// The error code of an answer; empty for a success.
inline std::string code_of(const json::Value& v) {
    auto e = v.get("error");
    return e ? *e->get("code")->as_string() : "";
}
// The message of a failure answer.
inline std::string message_of(const json::Value& v) { return *v.get("error")->get("message")->as_string(); }
// A text member of a success answer.
inline std::string text_at(const json::Value& v, const char* name) { return *v.get(name)->as_string(); }

// One daemon client: writes lines, reads reply lines.
struct Client {
    net::Socket socket;
    std::string pending;

    // Answers that go through the phone (a recording, a pull) can take several
    // seconds on a busy machine: wait long, a lost answer still ends the test.
    explicit Client(uint16_t port) : socket(net::connect("127.0.0.1", port, net::Ms{2000}).value()) {
        socket.set_read_timeout(net::Ms{20000});
    }
    void send(const std::string& line) { ASSERT_EQ(socket.write_all(line), net::Io::ok); }
    // The next reply line; empty when the daemon closed the connection.
    std::string reply() {
        char buf[4096];
        while (pending.find('\n') == std::string::npos) {
            auto r = socket.read_some(buf);
            if (r.status != net::Io::ok) return "";
            pending.append(buf, r.n);
        }
        auto nl = pending.find('\n');
        auto line = pending.substr(0, nl + 1);
        pending.erase(0, nl + 1);
        return line;
    }
    json::Value answer() {
        auto line = reply();
        EXPECT_TRUE(line.ends_with(" \n")) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        return json::parse(line).value();
    }
};

}  // namespace agent_test
