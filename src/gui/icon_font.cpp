// The icon font's bytes, linked into the program's data: the build fetches
// lucide.ttf into the build tree and names it with VORN_ICON_FONT_FILE. The
// program never opens a file to draw its icons.

#include <string_view>

#include "gui/fonts.hpp"

#ifdef VORN_ICON_FONT_FILE
// The file's hash is part of the compile line (VORN_ICON_FONT_SHA256), so a
// cached object never outlives the bytes it holds.
__asm__(".pushsection .rodata.vorn_icon_font, \"a\", @progbits\n"
        ".balign 16\n"
        ".globl vorn_icon_font_begin\n"
        ".hidden vorn_icon_font_begin\n"
        "vorn_icon_font_begin:\n"
        ".incbin \"" VORN_ICON_FONT_FILE "\"\n"
        ".globl vorn_icon_font_end\n"
        ".hidden vorn_icon_font_end\n"
        "vorn_icon_font_end:\n"
        ".popsection\n");
extern "C" __attribute__((visibility("hidden"))) const char vorn_icon_font_begin[];
extern "C" __attribute__((visibility("hidden"))) const char vorn_icon_font_end[];
#endif

namespace gui {

std::string_view builtin_icon_font() {
#ifdef VORN_ICON_FONT_FILE
    return {vorn_icon_font_begin, std::size_t(vorn_icon_font_end - vorn_icon_font_begin)};
#else
    return {};
#endif
}

}  // namespace gui
