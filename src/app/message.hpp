#pragma once
// Everything that happens in the desktop reaches the application as one
// Message: the tick, window and input events, decoded pictures, widget
// clicks and the results of background jobs. The variants keep this order;
// handlers live in update_<topic>.cpp beside the topic they serve.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/records.hpp"
#include "base/result.hpp"
#include "clipboard/notify.hpp"
#include "files/files.hpp"
#include "gui/element.hpp"
#include "link/devices.hpp"
#include "link/pair.hpp"
#include "media/media.hpp"
#include "panel/applist.hpp"
#include "panel/apps_admin.hpp"
#include "panel/gfxinfo.hpp"
#include "panel/guard.hpp"
#include "panel/health.hpp"
#include "session/apps.hpp"
#include "session/proto.hpp"

namespace msg {

// The launch job's answer: the orientation, the display made for the app
// (none: open on the main display) and the launcher index.
struct ScreenReady {
    compat::Orientation orientation = compat::Orientation::Portrait;
    std::optional<apps::Screen> screen;
    size_t index = 0;
    bool service = true;  // false: no phone-side service answered, nothing was asked of the phone
};

// A window of the saved workspace and the display restored for it.
struct RestoredWindow {
    std::string component;
    std::string title;
    std::string orientation;
    float x = 0, y = 0, width = 0, height = 0;
    std::optional<apps::Screen> screen;
};

struct Tick {};
struct FrameReady {
    gui::ImageHandle image;
    uint32_t source = 0;
};
struct LaunchApp {
    size_t index = 0;
    bool desktop_icon = false;  // pressed on the desktop: a second press soon after is a double click
};
struct OpenAppMenu {
    size_t index = 0;
};
struct CloseAppMenu {};
struct ShortcutsLoaded {
    Result<std::vector<shortcuts::Shortcut>> shortcuts = fail("");
    size_t index = 0;
};
struct LaunchShortcut {
    size_t row = 0;
};
struct AppActionDone {
    Result<std::string> result = fail("");
};
struct AppMenuOpen {};
struct OpenAppInfo {};
struct AppMenuAction {};
struct AppScreenReady {
    std::optional<ScreenReady> ready;  // none: the job failed
    size_t index = 0;                  // the launcher index the job was for
};
struct RotateWindow {
    size_t window = 0;
};
struct ToggleSpeaker {};
struct CloseRequested {};
struct CamReady {
    uint8_t ready = 0;
};
struct ProbeCam {};
struct CamProbed {
    Result<std::string> result = fail("");
};
struct MediaKey {
    int32_t direction = 0;
};
struct CamNamed {
    std::optional<std::string> name;
};
struct InstallMicDevice {};
struct MicDeviceInstalled {
    Result<std::string> result = fail("");
};
struct MicDeviceState {
    bool present = false;
};
struct ReadPhoneVolume {};
struct PhoneVolumeLoaded {
    std::optional<std::pair<int32_t, int32_t>> volume;
};
struct SetPhoneVolume {
    uint8_t volume = 0;
};
struct ModifiersChanged {
    bool control = false;
    bool shift = false;
};
struct SetPcVolume {
    uint8_t volume = 0;
};
struct ToggleCamera {};
struct CamStarted {
    Result<std::string> result = fail("");
};
struct ToggleMeeting {};
struct MeetStarted {
    Result<std::string> result = fail("");
};
struct DeployCam {};
struct CamDeployed {
    Result<std::string> result = fail("");
};
struct ToggleMic {};
struct MicStarted {
    Result<std::string> result = fail("");
};
struct WatchDir {
    std::string text;
};
struct ToggleWatch {};
struct WatchStarted {
    Result<std::string> result = fail("");
};
struct RestoreWorkspace {};
// The phone-side service came up after a boot: the windows whose displays
// went with the old one (every window on a display of its own when the
// service is a new one) ask for a display again.
struct RegainScreens {
    bool fresh = false;  // a new service: no display of the old one is left
};
// One window's display made again; none when the phone gave none.
struct ScreenRegained {
    size_t window = 0;
    std::string component;
    std::optional<ScreenReady> ready;
    bool fresh = false;
};
struct Restored {
    std::vector<RestoredWindow> windows;
};
struct ListTasks {};
struct TasksLoaded {
    std::vector<tasks::Task> tasks;
};
struct HandoffTask {
    std::string component;
    int32_t task = 0;
};
struct TaskHandedOff {
    Result<std::pair<std::string, apps::Screen>> result = fail("");
};
struct HandbackTask {
    int32_t task = 0;
};
struct HandbackDone {
    bool ok = false;
};
struct RefreshMedia {};
struct MediaLoaded {
    std::optional<media::NowPlaying> session;
    std::optional<std::string> link;
    media::Detail detail;
};
struct TogglePlayerCollapsed {};
struct HidePlayer {};
struct PlayerHover {
    bool on = false;
};
struct PlayerRefreshed {
    media::Detail detail;
};
// The cover job's answer: the art digest, the PNG, and what was worked out
// from it off the GUI thread (its dominant colour, the picture to draw).
struct CoverArtLoaded {
    std::string art;
    std::string png;
    std::optional<player::Colour> colour;
    std::optional<gui::ImageHandle> image;
};
struct SetPlayerSkin {
    uint8_t skin = 0;
};
struct MediaKeyAlt {
    std::string key;
};
struct OpenMediaLink {};
struct GuardSample {};
// The sample job also reads back what the tab shows (the ledger file, today's
// screen time, the app versions), so no file or adb read runs in the handler;
// none of them when the job died.
struct GuardSampled {
    Result<std::string> result = fail("");
    std::optional<guard::Ledger> ledger;
    std::optional<guard::Usage> usage;
    std::string usage_unread;  // why the screen time could not be read
    std::map<std::string, std::string> versions;
};
struct GuardApply {
    std::string profile;
};
// The profile key of the journal as the job left it (none without a journal).
struct GuardApplied {
    std::string text;
    std::optional<std::string> profile;
};
struct GuardRestore {};
// Sent empty by the export pill; the export job answers with its note.
struct GuardExport {
    std::optional<std::string> note;
};
struct ScanQr {};
struct ScanFinished {
    Result<std::string> result = fail("");
};
struct DocShot {};
struct DocFinished {
    Result<std::string> result = fail("");
};
struct WindowRotated {
    size_t window = 0;
    compat::Orientation orientation = compat::Orientation::Portrait;
    std::optional<apps::Screen> screen;
};
struct CloseAppWindow {
    size_t window = 0;
};
struct MinimizeWindow {
    size_t window = 0;
};
struct PointerMoved {
    float x = 0;
    float y = 0;
};
struct PointerPressed {};
struct PointerReleased {};
struct RightButton {};
struct MiddleButton {};
struct SideButton {
    bool forward = false;
};
struct Wheel {
    float amount = 0;
    bool horizontal = false;
};
struct TypedText {
    std::string text;
};
struct ImeCommit {
    std::string text;
};
struct ImePreedit {
    std::string text;
};
struct ImeFlush {};
struct StatusText {
    std::string text;
};
struct KeyPressed {
    int32_t code = 0;
};
struct KeyChord {
    std::vector<int32_t> codes;
};
struct ShowConfirm {};
struct TogglePowerMenu {};
struct PowerLeaveDevice {};
struct PowerQuit {};
struct CancelConfirm {};
struct QuitConfirmed {};
struct NewPairingQr {};
struct PairingReady {
    pair::PairingTicket ticket;
};
struct PairingOutcome {
    pair::Outcome outcome;
    uint64_t epoch = 0;
};
struct DeviceAdopted {
    std::string serial;
    std::string boot;
};
struct AppsLoaded {
    std::string serial;
    std::vector<apps::AppEntry> apps;
};
struct Scanned {
    std::vector<devices::Seen> seen;
    std::string adb_silent;  // the cause when an adb run of the scan did not answer in time
};
struct AppsSignature {
    std::optional<std::string> signature;
};
struct AttachDevice {
    std::string serial;
};
struct HintsReady {
    devices::Hints hints;
};
struct ForgetDevice {
    std::string serial;
};
struct AdoptDevice {
    std::string serial;
    uint64_t epoch = 0;
    bool attached = false;
};
struct ToggleNoticeCentre {};
struct OpenPhonePanel {};
struct OpenNoticeCentre {};
struct ToggleFleetPanel {};
struct FleetSelect {
    std::string serial;
};
struct FleetApk {
    std::string text;
};
struct FleetEnqueue {
    std::string kind;
};
struct FleetNext {};
struct FleetJobDone {
    uint64_t job = 0;
    Result<std::string> result = fail("");
};
struct FleetClearFinished {};
struct OpenPalette {};
struct EscapePressed {};
struct PaletteQuery {
    std::string text;
};
struct PaletteMove {
    int32_t step = 0;
};
struct PaletteRun {};
struct PaletteRunAt {
    size_t row = 0;
};
struct DisplayId {
    std::optional<int32_t> id;
};
struct PerfSample {};
struct PerfPackageChanged {
    std::string text;
};
struct PerfGot {
    std::optional<gfxinfo::FrameStats> stats;
};
struct ToggleMonitor {};
struct StartRecording {};
struct RecordName {
    std::string text;
};
struct SaveRecording {};
struct ReplayMacro {};
struct ClearRecording {};
struct MacroSaved {
    std::string text;
};
struct MonitorSample {};
struct MonitorGot {
    std::optional<proto::Sys> sample;
};
struct ToggleOverview {};
struct ToggleLauncher {};
struct OpenSearch {};
struct SearchChanged {
    std::string text;
};
struct SearchMove {
    int32_t step = 0;
};
struct SearchActivate {};
struct CloseSearch {};
struct KeepScreenOn {};
struct ToggleStandby {};
struct LauncherQuery {
    std::string text;
};
struct StandbyOff {};
struct StandbyShown {};
struct ToggleMaximize {
    size_t window = 0;
};
struct RaiseWindow {
    size_t window = 0;
};
struct RefreshPanel {
    uint8_t tab = 0;
};
struct Noop {};
struct PanelLoaded {
    std::optional<std::vector<notify::Notice>> notices;  // none: not read, or the list held already
    std::optional<health::Health> health;
    std::optional<health::Device> device;
    uint64_t notices_digest = 0;  // of the dump read; 0: none read
    std::string notices_failed;   // why no list was read; empty otherwise
};
struct OpenNoticeApp {
    std::string package;
};
struct ReadSmsCode {};
struct CodeReady {
    std::optional<std::pair<std::string, std::string>> code;
    std::string failed;  // why the messages could not be read; empty otherwise
};
struct FillCode {
    std::string text;
};
struct CopyToPc {
    std::string text;
};
struct TakeShot {
    uint8_t kind = 0;
};
struct ShotDone {
    std::optional<Preview> preview;
    std::string text;
};
struct ClosePreview {};
struct PollClipboards {};
struct ClipTick {};
struct ClipChanged {
    std::optional<std::string> pc;
    std::optional<std::string> phone;
    bool manual = false;
    // The phone text is `phone` byte for byte (false: it was not valid
    // UTF-8 or held a NUL, and `phone` is the shown form).
    bool phone_as_is = true;
};
struct ToggleClipSync {};
struct ClipPagePrev {};
struct ClipPageNext {};
struct ReadPcClipboard {};
struct ClipPcRead {
    std::optional<std::string> text;
};
struct SendPcClipboard {};
struct WritePhoneClip {
    std::string text;
};
struct PhoneClipWritten {
    std::string text;
    bool ok = false;
    uint8_t source = 0;
};
struct CopyPhoneClip {};
struct ClipLogCopy {
    std::string text;
};
struct ClipLogToPhone {
    std::string text;
};
struct ClipPin {
    std::string text;
};
struct ClipLogAction {};
struct LoadInstalled {};
struct AdminLoaded {
    std::vector<apps_admin::Installed> installed;
};
struct AdminSelect {
    size_t index = 0;
};
struct AdminAction {
    std::string action;
    std::string package;
};
struct AdminResult {
    std::string text;
};
struct ToggleFocus {};
struct FocusChanged {
    bool on = false;
    std::string error;  // why focus mode could not be turned on; empty when it changed
    std::string unread;  // the settings left as they were for want of their values
};
struct StartCapture {
    uint64_t seconds = 0;
};
struct CaptureDone {
    std::string text;
};
struct StartMirrorTest {
    uint64_t seconds = 0;
};
struct MirrorDone {
    std::string text;
};
struct ToggleFilesWindow {};
struct OpenSettings {};
struct ReloadApps {};
struct CloseSettings {};
struct SettingsTab {
    uint8_t tab = 0;
};
struct SettingToggle {
    std::string key;
};
struct SettingNudge {
    std::string key;
    double step = 0;
};
struct SettingChange {
    std::string key;
    std::string value;
};
struct RestartPhoneService {};
struct SettingsReset {};
struct CheckUpdate {};
struct UpdateChecked {
    Result<std::string> result = fail("");
};
struct ShowChangelog {
    bool on = false;
};
struct ShowGuide {
    bool on = false;
};
struct DownloadUpdate {};
struct UpdateDownloaded {
    Result<std::string> result = fail("");
};
struct InstallUpdate {};
struct RevealUpdate {};
struct DismissUpdate {};
// A settings write ended: the note to show (the saved line or why it was not
// saved); `failed` notes are never dropped as stale.
struct SettingSaved {
    uint64_t generation = 0;
    std::string note;
    bool failed = false;
};
struct QuitConfirmedAlt {};
struct CloseWindow {};
struct FilesGo {
    std::string path;
};
struct FilesListed {
    std::optional<std::pair<uint64_t, uint64_t>> storage;
    std::string path;
    std::vector<files::Entry> entries;
    // The shown folder listed again after a change the page made: the note
    // stays, the selection follows the names, another folder drops it.
    bool refresh = false;
};
struct FilesListFailed {
    std::string text;
};
struct ThumbsLoaded {
    std::vector<std::pair<std::string, std::string>> thumbs;
};
struct MainWindowResized {
    uint32_t window = 0;
    float width = 0;
    float height = 0;
};
struct ToggleWindowFullscreen {
    size_t window = 0;
};
struct ExitFullscreen {};
struct MaximizeSeen {
    bool maximized = false;
};
// Whether the main window, asked for fullscreen, was seen filling its screen.
struct FullscreenSeen {
    bool filled = false;
};
struct ToggleFullscreen {};
struct ExitAppFullscreen {};
struct ResetMonitorDock {};
struct StartTransfers {};
struct FilesDownload {
    std::string path;
};
struct FilesNote {
    std::string text;
};
struct FilesTrashed {
    std::string note;
    std::optional<std::pair<std::string, std::string>> undo;
};
struct FilesClick {
    size_t row = 0;
};
struct FilesOpen {
    size_t row = 0;
};
struct FilesHoverRow {
    size_t row = 0;
};
struct FilesLeaveRow {
    size_t row = 0;
};
struct FilesClearSelection {};
struct SetFilesGrid {
    bool grid = false;
};
struct FilesSortBy {
    uint8_t column = 0;
};
struct FilesRenameStart {};
struct FilesRenameChanged {
    std::string text;
};
struct FilesRenameCancel {};
struct FilesRename {};
struct FilesDropped {
    std::vector<std::string> paths;
};
struct UploadChunk {
    size_t row = 0;
};
struct UploadDone {
    size_t row = 0;
    uint64_t done = 0;
};
struct TransferFailed {
    std::string error;
    size_t row = 0;
};
struct DownloadChunk {
    size_t row = 0;
};
struct DownloadDone {
    size_t row = 0;
    uint64_t done = 0;
    uint64_t total = 0;
};
struct FilesCutCopy {
    std::string mode;
};
struct FilesPaste {};
struct FilesPlan {};
struct FilesBatchChanged {
    std::string text;
};
struct FilesBatchCancel {};
struct FilesBatchRename {};
struct FilesNewFolder {};
struct FilesTrash {};
struct FilesRestore {};
struct OpenViewer {
    std::string path;
};
struct OpenSelected {};
// The open and page jobs also decode the page they bring, so the GUI
// thread only draws it.
struct ViewerLoaded {
    Result<viewer::Viewer> viewer = fail("");
    uint64_t generation = 0;
    std::optional<gui::ImageHandle> image;
};
struct PlayVideo {
    std::string path;
};
struct VideoPrepared {
    Result<video::Prepared> prepared = fail("");
    uint64_t generation = 0;
};
struct VideoToggle {};
struct CloseViewer {};
struct ViewerNext {};
struct ViewerPrev {};
struct ViewerPageReady {
    Result<viewer::Page> page = fail("");
    uint64_t generation = 0;
    uint32_t number = 0;
    std::optional<gui::ImageHandle> image;
};
struct ViewerCommand {
    viewer::Action action = viewer::Action::Close;
    uint32_t page = 0;
    uint64_t generation = 0;
};

}  // namespace msg

// Every message the desktop handles, in groups of a few kinds each. One flat
// variant of every kind would cost the compiler gigabytes for each copy or
// move (its cost grows with the cube of the number of kinds); groups keep
// both levels small. Build a message from its kind (`Message(msg::X{...})`);
// read it with msg::get_if, msg::holds, msg::get and msg::visit.

using MessagePart0 = std::variant<
    msg::Tick,
    msg::FrameReady,
    msg::LaunchApp,
    msg::OpenAppMenu,
    msg::CloseAppMenu,
    msg::ShortcutsLoaded,
    msg::LaunchShortcut,
    msg::AppActionDone,
    msg::AppMenuOpen,
    msg::OpenAppInfo,
    msg::AppMenuAction,
    msg::AppScreenReady,
    msg::RotateWindow,
    msg::ToggleSpeaker,
    msg::CloseRequested,
    msg::CamReady>;

using MessagePart1 = std::variant<
    msg::ProbeCam,
    msg::CamProbed,
    msg::MediaKey,
    msg::CamNamed,
    msg::InstallMicDevice,
    msg::MicDeviceInstalled,
    msg::MicDeviceState,
    msg::ReadPhoneVolume,
    msg::PhoneVolumeLoaded,
    msg::SetPhoneVolume,
    msg::ModifiersChanged,
    msg::SetPcVolume,
    msg::ToggleCamera,
    msg::CamStarted,
    msg::ToggleMeeting,
    msg::MeetStarted>;

using MessagePart2 = std::variant<
    msg::DeployCam,
    msg::CamDeployed,
    msg::ToggleMic,
    msg::MicStarted,
    msg::WatchDir,
    msg::ToggleWatch,
    msg::WatchStarted,
    msg::RestoreWorkspace,
    msg::Restored,
    msg::ListTasks,
    msg::TasksLoaded,
    msg::HandoffTask,
    msg::TaskHandedOff,
    msg::HandbackTask,
    msg::HandbackDone,
    msg::RefreshMedia>;

using MessagePart3 = std::variant<
    msg::MediaLoaded,
    msg::TogglePlayerCollapsed,
    msg::HidePlayer,
    msg::PlayerHover,
    msg::PlayerRefreshed,
    msg::CoverArtLoaded,
    msg::SetPlayerSkin,
    msg::MediaKeyAlt,
    msg::OpenMediaLink,
    msg::GuardSample,
    msg::GuardSampled,
    msg::GuardApply,
    msg::GuardApplied,
    msg::GuardRestore,
    msg::GuardExport,
    msg::ScanQr>;

using MessagePart4 = std::variant<
    msg::ScanFinished,
    msg::DocShot,
    msg::DocFinished,
    msg::WindowRotated,
    msg::CloseAppWindow,
    msg::MinimizeWindow,
    msg::PointerMoved,
    msg::PointerPressed,
    msg::PointerReleased,
    msg::RightButton,
    msg::MiddleButton,
    msg::SideButton,
    msg::Wheel,
    msg::TypedText,
    msg::ImeCommit,
    msg::ImePreedit>;

using MessagePart5 = std::variant<
    msg::ImeFlush,
    msg::StatusText,
    msg::KeyPressed,
    msg::KeyChord,
    msg::ShowConfirm,
    msg::TogglePowerMenu,
    msg::PowerLeaveDevice,
    msg::PowerQuit,
    msg::CancelConfirm,
    msg::QuitConfirmed,
    msg::NewPairingQr,
    msg::PairingReady,
    msg::PairingOutcome,
    msg::DeviceAdopted,
    msg::AppsLoaded,
    msg::Scanned>;

using MessagePart6 = std::variant<
    msg::AppsSignature,
    msg::AttachDevice,
    msg::HintsReady,
    msg::ForgetDevice,
    msg::AdoptDevice,
    msg::ToggleNoticeCentre,
    msg::OpenPhonePanel,
    msg::OpenNoticeCentre,
    msg::ToggleFleetPanel,
    msg::FleetSelect,
    msg::FleetApk,
    msg::FleetEnqueue,
    msg::FleetNext,
    msg::FleetJobDone,
    msg::FleetClearFinished,
    msg::OpenPalette>;

using MessagePart7 = std::variant<
    msg::EscapePressed,
    msg::PaletteQuery,
    msg::PaletteMove,
    msg::PaletteRun,
    msg::PaletteRunAt,
    msg::DisplayId,
    msg::PerfSample,
    msg::PerfPackageChanged,
    msg::PerfGot,
    msg::ToggleMonitor,
    msg::StartRecording,
    msg::RecordName,
    msg::SaveRecording,
    msg::ReplayMacro,
    msg::ClearRecording,
    msg::MacroSaved>;

using MessagePart8 = std::variant<
    msg::MonitorSample,
    msg::MonitorGot,
    msg::ToggleOverview,
    msg::ToggleLauncher,
    msg::OpenSearch,
    msg::SearchChanged,
    msg::SearchMove,
    msg::SearchActivate,
    msg::CloseSearch,
    msg::KeepScreenOn,
    msg::ToggleStandby,
    msg::LauncherQuery,
    msg::StandbyOff,
    msg::StandbyShown,
    msg::ToggleMaximize,
    msg::RaiseWindow>;

using MessagePart9 = std::variant<
    msg::RefreshPanel,
    msg::Noop,
    msg::PanelLoaded,
    msg::OpenNoticeApp,
    msg::ReadSmsCode,
    msg::CodeReady,
    msg::FillCode,
    msg::CopyToPc,
    msg::TakeShot,
    msg::ShotDone,
    msg::ClosePreview,
    msg::PollClipboards,
    msg::ClipTick,
    msg::ClipChanged,
    msg::ToggleClipSync,
    msg::ClipPagePrev>;

using MessagePart10 = std::variant<
    msg::ClipPageNext,
    msg::ReadPcClipboard,
    msg::ClipPcRead,
    msg::SendPcClipboard,
    msg::WritePhoneClip,
    msg::PhoneClipWritten,
    msg::CopyPhoneClip,
    msg::ClipLogCopy,
    msg::ClipLogToPhone,
    msg::ClipPin,
    msg::ClipLogAction,
    msg::LoadInstalled,
    msg::AdminLoaded,
    msg::AdminSelect,
    msg::AdminAction,
    msg::AdminResult>;

using MessagePart11 = std::variant<
    msg::ToggleFocus,
    msg::FocusChanged,
    msg::StartCapture,
    msg::CaptureDone,
    msg::StartMirrorTest,
    msg::MirrorDone,
    msg::ToggleFilesWindow,
    msg::OpenSettings,
    msg::ReloadApps,
    msg::CloseSettings,
    msg::SettingsTab,
    msg::SettingToggle,
    msg::SettingNudge,
    msg::SettingChange,
    msg::RestartPhoneService,
    msg::SettingsReset>;

using MessagePart12 = std::variant<
    msg::CheckUpdate,
    msg::UpdateChecked,
    msg::ShowChangelog,
    msg::ShowGuide,
    msg::DownloadUpdate,
    msg::UpdateDownloaded,
    msg::InstallUpdate,
    msg::RevealUpdate,
    msg::DismissUpdate,
    msg::QuitConfirmedAlt,
    msg::CloseWindow,
    msg::FilesGo,
    msg::FilesListed,
    msg::FilesListFailed,
    msg::ThumbsLoaded,
    msg::MainWindowResized,
    msg::RegainScreens,
    msg::ScreenRegained>;

using MessagePart13 = std::variant<
    msg::ToggleWindowFullscreen,
    msg::ExitFullscreen,
    msg::MaximizeSeen,
    msg::FullscreenSeen,
    msg::ToggleFullscreen,
    msg::ExitAppFullscreen,
    msg::ResetMonitorDock,
    msg::StartTransfers,
    msg::FilesDownload,
    msg::FilesNote,
    msg::FilesTrashed,
    msg::FilesClick,
    msg::FilesOpen,
    msg::FilesHoverRow,
    msg::FilesLeaveRow,
    msg::FilesClearSelection,
    msg::SetFilesGrid>;

using MessagePart14 = std::variant<
    msg::FilesSortBy,
    msg::FilesRenameStart,
    msg::FilesRenameChanged,
    msg::FilesRenameCancel,
    msg::FilesRename,
    msg::FilesDropped,
    msg::UploadChunk,
    msg::UploadDone,
    msg::TransferFailed,
    msg::DownloadChunk,
    msg::DownloadDone,
    msg::FilesCutCopy,
    msg::FilesPaste,
    msg::FilesPlan,
    msg::FilesBatchChanged,
    msg::FilesBatchCancel>;

using MessagePart15 = std::variant<
    msg::FilesBatchRename,
    msg::FilesNewFolder,
    msg::FilesTrash,
    msg::FilesRestore,
    msg::OpenViewer,
    msg::OpenSelected,
    msg::ViewerLoaded,
    msg::PlayVideo,
    msg::VideoPrepared,
    msg::VideoToggle,
    msg::CloseViewer,
    msg::ViewerNext,
    msg::ViewerPrev,
    msg::ViewerPageReady,
    msg::ViewerCommand,
    msg::SettingSaved>;

using MessageVariant = std::variant<MessagePart0, MessagePart1, MessagePart2, MessagePart3, MessagePart4, MessagePart5, MessagePart6, MessagePart7, MessagePart8, MessagePart9, MessagePart10, MessagePart11, MessagePart12, MessagePart13, MessagePart14, MessagePart15>;


namespace msg::detail {
template <class T, class V>
struct in_part : std::false_type {};
template <class T, class... Ts>
struct in_part<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// The group that holds kind T.
template <class T, size_t K = 0>
constexpr size_t part_of() {
    static_assert(K < std::variant_size_v<MessageVariant>, "not a message kind");
    if constexpr (in_part<T, std::variant_alternative_t<K, MessageVariant>>::value)
        return K;
    else
        return part_of<T, K + 1>();
}
}  // namespace msg::detail

struct Message : MessageVariant {
    Message();
    Message(const Message&);
    Message(Message&&) noexcept;
    Message& operator=(const Message&);
    Message& operator=(Message&&) noexcept;
    ~Message();

    template <class T, class = std::enable_if_t<!std::is_base_of_v<MessageVariant, std::decay_t<T>>>>
    Message(T&& value)
        : MessageVariant(std::in_place_index<msg::detail::part_of<std::decay_t<T>>()>,
                         std::in_place_type<std::decay_t<T>>, std::forward<T>(value)) {}
};

namespace msg {
template <class T>
T* get_if(Message* m) {
    auto* part = std::get_if<detail::part_of<T>()>(static_cast<MessageVariant*>(m));
    return part ? std::get_if<T>(part) : nullptr;
}
template <class T>
const T* get_if(const Message* m) {
    auto* part = std::get_if<detail::part_of<T>()>(static_cast<const MessageVariant*>(m));
    return part ? std::get_if<T>(part) : nullptr;
}
template <class T>
bool holds(const Message& m) {
    return get_if<T>(&m) != nullptr;
}
template <class T>
T& get(Message& m) {
    return std::get<T>(std::get<detail::part_of<T>()>(static_cast<MessageVariant&>(m)));
}
template <class T>
const T& get(const Message& m) {
    return std::get<T>(std::get<detail::part_of<T>()>(static_cast<const MessageVariant&>(m)));
}
// Calls f with the kind the message holds.
template <class F>
decltype(auto) visit(F&& f, Message& m) {
    return std::visit([&](auto& part) -> decltype(auto) { return std::visit(f, part); },
                      static_cast<MessageVariant&>(m));
}
}  // namespace msg

// The text inputs' change callbacks: new text in, message out.
namespace msg {

inline Message record_name_text(std::string text) { return RecordName{std::move(text)}; }
inline Message palette_query_text(std::string text) { return PaletteQuery{std::move(text)}; }
inline Message launcher_query_text(std::string text) { return LauncherQuery{std::move(text)}; }
inline Message search_changed_text(std::string text) { return SearchChanged{std::move(text)}; }
inline Message files_batch_changed_text(std::string text) { return FilesBatchChanged{std::move(text)}; }
inline Message files_rename_changed_text(std::string text) { return FilesRenameChanged{std::move(text)}; }
inline Message perf_package_changed_text(std::string text) { return PerfPackageChanged{std::move(text)}; }
inline Message fleet_apk_text(std::string text) { return FleetApk{std::move(text)}; }
inline Message watch_dir_text(std::string text) { return WatchDir{std::move(text)}; }
}  // namespace msg
