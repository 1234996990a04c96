#pragma once
// The stub Android tools of the phone shell: one program, dispatched on the
// name it was started under (each tool is a symlink in the phone's /system/bin).

#include <string>
#include <vector>

#include "phone_state.hpp"
#include "sim.hpp"

namespace tools {

using Args = std::vector<std::string>;
using sim::Phone;

const Phone& phone();
void out(const std::string& text);
void err(const std::string& text);
// Java-style failure as `cmd` prints it.
int exception(const std::string& service, const std::string& what);
std::string arg(const Args& a, size_t i);
std::string state_file(const std::string& name, const std::string& fallback = "");
void set_state_file(const std::string& name, const std::string& value);
// The raw text in state/dumpsys/NAME.txt (or state/cmd/...) when a test set one.
bool print_override(const std::string& folder, const std::string& name);
sim::KeyValues settings(const std::string& ns);
void save_settings(const std::string& ns, const sim::KeyValues& kv);
void log_to(const std::string& log, const std::string& line);

int getprop(const Args&);
int setprop(const Args&);
int settings_tool(const Args&);
int locksettings(const Args&);
int svc(const Args&);
int input(const Args&);
int wm(const Args&);
int am(const Args&);
// The companion app vorn.cam: its camera/microphone roles (tools_companion.cpp).
void companion_launch(const std::vector<std::string>& extras);
void companion_stop();
int pm(const Args&);
int cmd(const Args&);
int dumpsys(const Args&);
int appops(const Args&);
int content(const Args&);
int ime(const Args&);
int screencap(const Args&);
int uiautomator(const Args&);
int screenrecord(const Args&);
int monkey(const Args&);
int ps(const Args&);
int pkill(const Args&);
int date(const Args&);
int ip(const Args&);
int app_process(const Args&);
int getenforce(const Args&);
// The phone's sha256sum, as fast as a phone's own (tools_sha256.cpp).
// The media feed program pushed to the phone, run on the JVM (classpath: the
// pushed file), and the media session it reads.
int media_feed(const std::string& classpath);
void media_dispatch(const std::string& key);

// Helpers shared by several tools.
std::string screen_png();
std::string ui_xml();
void set_dnd(const std::string& mode);
int am_start(const Args& args, size_t from, bool monkey);

}  // namespace tools
