#pragma once
// The platform binding: one SDL2 window with an OpenGL 3 context, ImGui's
// SDL2 and OpenGL3 backends, the fonts, image textures and PNG capture.
// Used by the desktop runtime and by the screenshot helper of the tests.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>

#include "gui/fonts.hpp"
#include "base/result.hpp"
#include "gui/ui.hpp"

namespace gui {

struct WindowOptions {
    std::string title;
    int width = 1280, height = 800;
    bool maximized = false;
    bool hidden = false;      // never shown (screenshots)
    bool offscreen = false;   // render into a framebuffer object that capture() reads
    FontOptions fonts = default_font_options();
};

class Renderer;
struct ClipboardAsk;
class X11SizeReader;

// Where the X server has the window on its root, and whether a window
// manager runs there.
struct X11Placement {
    int x = 0, y = 0, width = 0, height = 0;
    bool managed = false;
};

class Window {
public:
    static Result<std::unique_ptr<Window>> open(const WindowOptions& options);
    ~Window();

    SDL_Window* sdl() const { return window_; }
    Ui& ui() { return *ui_; }
    const FontSet& fonts() const { return fonts_; }

    // Feeds one SDL event to ImGui.
    void process(const SDL_Event& event);
    void begin_frame();
    // Renders the frame over `clear` and shows it (or keeps it offscreen).
    void end_frame(Color clear);
    // The same in two steps: close the frame and get a digest of what it
    // would draw (equal digests draw equal pictures), then, only when that
    // differs from what is on screen, draw and show it.
    std::uint64_t finish_frame(Color clear);
    // `whole`: the window's contents were lost or the first picture is due
    // (otherwise only what differs from the last picture may be drawn).
    void present(Color clear, bool whole = false);
    // Whether the frame just built used characters whose glyphs are not in
    // the atlas yet (drawn now, they would show as "?"): the next frame
    // starts drawing them, or they are being drawn.
    bool glyphs_wanted() const;
    // Glyphs are being drawn on the window's glyph thread; an SDL event
    // wakes the event loop once they are ready for the next frame.
    bool glyphs_growing() const { return growing_; }
    // The last rendered picture, RGBA rows top to bottom.
    std::vector<std::uint8_t> capture(int& width, int& height) const;
    // The longest time a picture took to be drawn and shown, the first left
    // out. A shown window draws on a thread of its own, so this is apart
    // from the time its own thread spends on a turn.
    double longest_present_ms() const;
    // How many pictures have really been shown so far (a shown window
    // shows them on its drawing thread, which may skip one for a newer).
    std::size_t shown() const;
    // The X display the window is on and the ids of the window's own
    // connection, for a worker's question about the clipboard; none for a
    // window that is not an X11 one (or offscreen).
    std::optional<ClipboardAsk> x11_clipboard_ask() const;
    // Another program destroyed the window (an X client may destroy any
    // window): `destroyed` is called on the window's thread and must not
    // return. Nothing for a window that is not on X.
    void watch_destroyed(void (*destroyed)()) const;

    // The window's real size in window units, read again by every frame;
    // the frame is laid out and drawn for it.
    std::pair<int, int> size() const { return {width_, height_}; }
    // Asks the display server now, on the caller's thread (before the first
    // frame); later frames have it asked on a thread of its own.
    void read_size();

    // Pasting into the window's own text fields. The clipboard's owner is
    // another program, which may be slow to answer or never answer: the
    // paste key of a text field only asks for a paste here, the caller reads
    // the clipboard away from this thread and hands the text to `paste`,
    // which puts it into the field still being edited over the next two
    // frames. The toolkit never reads the clipboard itself.
    bool take_paste_request();
    void paste(std::string text);
    // A paste is under way: the next two frames must be built.
    bool pasting() const { return paste_step_ != 0; }
    // What a text field copied to the clipboard since the last call.
    std::optional<std::string> take_copied();

    // Window modes. Without a window manager nobody carries out a
    // fullscreen request: the window itself is then made the size of its
    // screen at the screen's corner, without decorations, and given back
    // its place after.
    void set_fullscreen(bool on);
    void maximize();
    bool maximized() const;
    // Whether the window, as the display server last told, covers its whole
    // screen; none before it has told.
    std::optional<bool> fills_screen() const;
    // Has the display server asked again where the window is (on a thread
    // of its own; fills_screen sees the answer).
    void look_again();

private:
    Window() = default;
    void rebuild_fonts_if_needed();
    void upload_fonts();
    void follow_theme();

    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    std::unique_ptr<ImFontAtlas> atlas_;  // outlives the context, which only borrows it
    FontSet fonts_;
    std::unique_ptr<Renderer> renderer_;
    std::unique_ptr<ImageCache> images_;
    std::unique_ptr<Ui> ui_;
    unsigned fbo_ = 0, fbo_color_ = 0;
    int fbo_w_ = 0, fbo_h_ = 0;
    int width_ = 0, height_ = 0;
    std::set<std::uint32_t> requested_;
    // The thread that draws added glyphs, started with the window.
    struct GlyphThread;
    std::shared_ptr<GlyphThread> glyphs_;
    bool growing_ = false;
    std::shared_ptr<X11SizeReader> size_reader_;
    bool size_stale_ = true;
    std::chrono::steady_clock::time_point size_read_at_{};
    std::optional<std::pair<int, int>> pointer_;
    // Where the window was before it was made fullscreen by hand.
    std::optional<SDL_Rect> placed_before_;
    std::size_t styled_palette_ = static_cast<std::size_t>(-1);
    bool paste_asked_ = false;
    std::string paste_text_;  // what the toolkit's paste takes; empty outside a paste
    int paste_step_ = 0;      // 1: the paste key goes down in the next frame, 2: up again
    std::optional<std::string> copied_;
};

// X errors never end the process: those about other programs' windows (a
// requester that left before its answer) are traced once a kind, those on
// the desktop's own resources each with their request. When the connection
// to the X server is lost, `lost` is called (it must not return). Set once
// the video system has started; `trace` gets each line to trace.
void watch_x11_errors(std::function<void(const std::string&)> trace, void (*lost)());

// A question for the clipboard's text, asked over a connection of the
// asker's own to the display so that any thread can wait for the answer.
struct ClipboardAsk {
    std::string display;
    // The ids the window's own connection makes: when the clipboard's owner
    // is one of them, the answer is `held`, what the window put there last,
    // and nothing is asked of the X server (the answer would have to wait
    // for the window's own thread).
    unsigned long own_base = 0, own_mask = 0;
    std::optional<std::string> held;
    std::chrono::milliseconds limit{1500};
    // The largest text taken, however the owner sends it.
    std::size_t most = std::size_t(32) << 20;
};

// The clipboard's text (UTF-8); none when nobody owns the clipboard, it
// holds no text, the text is larger than `most`, or no whole answer came
// within `limit`.
std::optional<std::string> x11_clipboard_text(const ClipboardAsk& ask);

}  // namespace gui
