// The C libraries only some command words need, opened the first time a
// command calls into them: the executable starts with the C library alone.
// Each function below stands in for the library's own (same name and
// signature, checked against its header) and forwards to it. The desktop
// module and the tests link the libraries themselves.

#include <dlfcn.h>
#include <fenv.h>
#include <math.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include <png.h>
#include <qrencode.h>
#include <turbojpeg.h>
#include <zlib.h>
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include "main/modules.hpp"
#include "media/scan.hpp"

namespace {

[[noreturn]] void missing(const char* what, const char* error) {
    std::fflush(stdout);
    std::fprintf(stderr, "缺少程序库 %s（%s）：装好它再试\n", what, error ? error : "");
    std::_Exit(1);
}

template <class F>
F resolve(const char* library, const char* name) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) missing(library, ::dlerror());
    void* symbol = ::dlsym(handle, name);
    if (!symbol) missing(library, ::dlerror());
    return reinterpret_cast<F>(symbol);
}

}  // namespace

#define LAZY_AS(library, ret, name, params, args, spec)                         \
    extern "C" ret name params spec {                                          \
        static const auto real = resolve<ret(*) params>(library, #name);      \
        return real args;                                                      \
    }
#define LAZY(library, ret, name, params, args) LAZY_AS(library, ret, name, params, args, )
// The C library declares its own functions without exceptions.
#define LAZY_NOTHROW(library, ret, name, params, args) LAZY_AS(library, ret, name, params, args, noexcept)

// The maths library: opened at start it cost every command word a whole
// library's mapping, relocation and set-up, and the words that need no
// phone (the version, the settings) never call into it.
#define LIBM "libm.so.6"
LAZY_NOTHROW(LIBM, double, ceil, (double x), (x))
LAZY_NOTHROW(LIBM, double, floor, (double x), (x))
LAZY_NOTHROW(LIBM, double, sqrt, (double x), (x))
LAZY_NOTHROW(LIBM, float, sqrtf, (float x), (x))
LAZY_NOTHROW(LIBM, float, hypotf, (float x, float y), (x, y))
LAZY_NOTHROW(LIBM, double, log, (double x), (x))
LAZY_NOTHROW(LIBM, float, logf, (float x), (x))
LAZY_NOTHROW(LIBM, double, log10, (double x), (x))
LAZY_NOTHROW(LIBM, long, lround, (double x), (x))
LAZY_NOTHROW(LIBM, long, lroundf, (float x), (x))
LAZY_NOTHROW(LIBM, float, roundf, (float x), (x))
LAZY_NOTHROW(LIBM, float, nearbyintf, (float x), (x))
LAZY_NOTHROW(LIBM, int, fegetround, (void), ())
LAZY_NOTHROW(LIBM, int, fesetround, (int mode), (mode))

#define JPEG "libturbojpeg.so.0"
LAZY(JPEG, tjhandle, tjInitCompress, (void), ())
LAZY(JPEG, int, tjDestroy, (tjhandle h), (h))
LAZY(JPEG, void, tjFree, (unsigned char* b), (b))
LAZY(JPEG, int, tjCompress2,
     (tjhandle h, const unsigned char* src, int width, int pitch, int height, int format, unsigned char** jpeg,
      unsigned long* size, int subsamp, int quality, int flags),
     (h, src, width, pitch, height, format, jpeg, size, subsamp, quality, flags))
LAZY(JPEG, tjhandle, tjInitDecompress, (void), ())
LAZY(JPEG, int, tjDecompressHeader3,
     (tjhandle h, const unsigned char* jpeg, unsigned long size, int* width, int* height, int* subsamp, int* colours),
     (h, jpeg, size, width, height, subsamp, colours))
LAZY(JPEG, int, tjDecompress2,
     (tjhandle h, const unsigned char* jpeg, unsigned long size, unsigned char* dst, int width, int pitch, int height,
      int format, int flags),
     (h, jpeg, size, dst, width, pitch, height, format, flags))
LAZY(JPEG, char*, tjGetErrorStr2, (tjhandle h), (h))
LAZY(JPEG, int, tjGetErrorCode, (tjhandle h), (h))

#define QR "libqrencode.so.4"
LAZY(QR, QRcode*, QRcode_encodeString, (const char* s, int version, QRecLevel level, QRencodeMode hint, int cs),
     (s, version, level, hint, cs))
LAZY(QR, void, QRcode_free, (QRcode * code), (code))

#define FT "libfreetype.so.6"
LAZY(FT, FT_Error, FT_Init_FreeType, (FT_Library * library), (library))
LAZY(FT, FT_Error, FT_Done_FreeType, (FT_Library library), (library))
LAZY(FT, FT_Error, FT_New_Face, (FT_Library library, const char* path, FT_Long index, FT_Face* face),
     (library, path, index, face))
LAZY(FT, FT_Error, FT_Done_Face, (FT_Face face), (face))
LAZY(FT, FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong code), (face, code))
LAZY(FT, FT_Error, FT_Get_Advance, (FT_Face face, FT_UInt glyph, FT_Int32 flags, FT_Fixed* advance),
     (face, glyph, flags, advance))
LAZY(FT, FT_Error, FT_Load_Glyph, (FT_Face face, FT_UInt glyph, FT_Int32 flags), (face, glyph, flags))
LAZY(FT, FT_Error, FT_Outline_New, (FT_Library library, FT_UInt points, FT_Int contours, FT_Outline* outline),
     (library, points, contours, outline))
LAZY(FT, FT_Error, FT_Outline_Done, (FT_Library library, FT_Outline* outline), (library, outline))
LAZY(FT, FT_Error, FT_Outline_Copy, (const FT_Outline* from, FT_Outline* to), (from, to))
LAZY(FT, void, FT_Outline_Transform, (const FT_Outline* outline, const FT_Matrix* m), (outline, m))
LAZY(FT, void, FT_Outline_Translate, (const FT_Outline* outline, FT_Pos x, FT_Pos y), (outline, x, y))
LAZY(FT, void, FT_Outline_Get_CBox, (const FT_Outline* outline, FT_BBox* box), (outline, box))
LAZY(FT, FT_Error, FT_Outline_Get_Bitmap, (FT_Library library, FT_Outline* outline, const FT_Bitmap* bitmap),
     (library, outline, bitmap))

#define ZLIB "libz.so.1"
LAZY(ZLIB, int, inflateInit2_, (z_streamp strm, int bits, const char* version, int size), (strm, bits, version, size))
LAZY(ZLIB, int, inflateInit_, (z_streamp strm, const char* version, int size), (strm, version, size))
LAZY(ZLIB, int, inflate, (z_streamp strm, int flush), (strm, flush))
LAZY(ZLIB, int, inflateEnd, (z_streamp strm), (strm))

#define PNG "libpng16.so.16"
LAZY(PNG, png_structp, png_create_write_struct,
     (png_const_charp version, png_voidp error, png_error_ptr on_error, png_error_ptr on_warning),
     (version, error, on_error, on_warning))
LAZY(PNG, png_infop, png_create_info_struct, (png_const_structrp png), (png))
LAZY(PNG, void, png_destroy_write_struct, (png_structpp png, png_infopp info), (png, info))
LAZY(PNG, png_voidp, png_get_io_ptr, (png_const_structrp png), (png))
LAZY(PNG, void, png_set_IHDR,
     (png_const_structrp png, png_inforp info, png_uint_32 width, png_uint_32 height, int depth, int colour,
      int interlace, int compression, int filter),
     (png, info, width, height, depth, colour, interlace, compression, filter))
LAZY(PNG, void, png_set_compression_level, (png_structrp png, int level), (png, level))
LAZY(PNG, jmp_buf*, png_set_longjmp_fn, (png_structrp png, png_longjmp_ptr jump, size_t size), (png, jump, size))
LAZY(PNG, void, png_set_write_fn, (png_structrp png, png_voidp io, png_rw_ptr write, png_flush_ptr flush),
     (png, io, write, flush))
LAZY(PNG, void, png_write_info, (png_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, void, png_write_row, (png_structrp png, png_const_bytep row), (png, row))
LAZY(PNG, void, png_write_end, (png_structrp png, png_inforp info), (png, info))
LAZY(PNG, png_structp, png_create_read_struct,
     (png_const_charp version, png_voidp error, png_error_ptr on_error, png_error_ptr on_warning),
     (version, error, on_error, on_warning))
LAZY(PNG, void, png_destroy_read_struct, (png_structpp png, png_infopp info, png_infopp end), (png, info, end))
LAZY(PNG, void, png_set_read_fn, (png_structrp png, png_voidp io, png_rw_ptr read), (png, io, read))
LAZY(PNG, png_voidp, png_get_error_ptr, (png_const_structrp png), (png))
LAZY(PNG, void, png_set_crc_action, (png_structrp png, int critical, int ancillary), (png, critical, ancillary))
LAZY(PNG, void, png_set_chunk_malloc_max, (png_structrp png, png_alloc_size_t most), (png, most))
LAZY(PNG, void, png_read_info, (png_structrp png, png_inforp info), (png, info))
LAZY(PNG, png_byte, png_get_color_type, (png_const_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, png_byte, png_get_bit_depth, (png_const_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, png_uint_32, png_get_valid, (png_const_structrp png, png_const_inforp info, png_uint_32 flag),
     (png, info, flag))
LAZY(PNG, png_uint_32, png_get_image_width, (png_const_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, png_uint_32, png_get_image_height, (png_const_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, size_t, png_get_rowbytes, (png_const_structrp png, png_const_inforp info), (png, info))
LAZY(PNG, void, png_set_palette_to_rgb, (png_structrp png), (png))
LAZY(PNG, void, png_set_expand_gray_1_2_4_to_8, (png_structrp png), (png))
LAZY(PNG, void, png_set_tRNS_to_alpha, (png_structrp png), (png))
LAZY(PNG, void, png_set_strip_16, (png_structrp png), (png))
LAZY(PNG, void, png_set_gray_to_rgb, (png_structrp png), (png))
LAZY(PNG, void, png_set_filler, (png_structrp png, png_uint_32 filler, int flags), (png, filler, flags))
LAZY(PNG, int, png_set_interlace_handling, (png_structrp png), (png))
LAZY(PNG, void, png_read_update_info, (png_structrp png, png_inforp info), (png, info))
LAZY(PNG, void, png_read_row, (png_structrp png, png_bytep row, png_bytep display), (png, row, display))
LAZY(PNG, void, png_read_image, (png_structrp png, png_bytepp rows), (png, rows))
// These two never return: they jump back to the caller's setjmp.
extern "C" void png_error(png_const_structrp png, png_const_charp message) {
    static const auto real = resolve<void (*)(png_const_structrp, png_const_charp)>(PNG, "png_error");
    real(png, message);
    __builtin_unreachable();
}
extern "C" void png_longjmp(png_const_structrp png, int value) {
    static const auto real = resolve<void (*)(png_const_structrp, int)>(PNG, "png_longjmp");
    real(png, value);
    __builtin_unreachable();
}

// Confirmation tokens of the automation words; the digests of file copies.
#define CRYPTO "libcrypto.so.3"
LAZY(CRYPTO, const EVP_MD*, EVP_sha256, (void), ())
LAZY(CRYPTO, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
LAZY(CRYPTO, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
LAZY(CRYPTO, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
LAZY(CRYPTO, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count), (ctx, data, count))
LAZY(CRYPTO, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size), (ctx, md, size))
LAZY(CRYPTO, unsigned char*, HMAC,
     (const EVP_MD* md, const void* key, int key_len, const unsigned char* data, size_t data_len, unsigned char* out,
      unsigned int* out_len),
     (md, key, key_len, data, data_len, out, out_len))

// The sound server's client library, for --pulse-load.
#define PULSE "libpulse.so.0"
LAZY(PULSE, const char*, pa_strerror, (int error), (error))
LAZY(PULSE, pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
LAZY(PULSE, void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, void, pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int wait_for_accept), (m, wait_for_accept))
LAZY(PULSE, pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m))
LAZY(PULSE, pa_context*, pa_context_new, (pa_mainloop_api * api, const char* name), (api, name))
LAZY(PULSE, void, pa_context_unref, (pa_context * c), (c))
LAZY(PULSE, void, pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void* userdata),
     (c, cb, userdata))
LAZY(PULSE, int, pa_context_errno, (const pa_context* c), (c))
LAZY(PULSE, pa_context_state_t, pa_context_get_state, (const pa_context* c), (c))
LAZY(PULSE, int, pa_context_connect,
     (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api), (c, server, flags, api))
LAZY(PULSE, void, pa_context_disconnect, (pa_context * c), (c))
LAZY(PULSE, pa_time_event*, pa_context_rttime_new,
     (const pa_context* c, pa_usec_t usec, pa_time_event_cb_t cb, void* userdata), (c, usec, cb, userdata))
LAZY(PULSE, pa_usec_t, pa_rtclock_now, (void), ())
LAZY(PULSE, pa_operation*, pa_context_load_module,
     (pa_context * c, const char* name, const char* argument, pa_context_index_cb_t cb, void* userdata),
     (c, name, argument, cb, userdata))
LAZY(PULSE, void, pa_operation_cancel, (pa_operation * o), (o))
LAZY(PULSE, void, pa_operation_unref, (pa_operation * o), (o))

#define FUSE "libfuse3.so.3"
LAZY(FUSE, struct fuse_session*, fuse_session_new,
     (struct fuse_args * args, const struct fuse_lowlevel_ops* ops, size_t size, void* data), (args, ops, size, data))
LAZY(FUSE, int, fuse_session_mount, (struct fuse_session * se, const char* at), (se, at))
LAZY(FUSE, void, fuse_session_unmount, (struct fuse_session * se), (se))
LAZY(FUSE, void, fuse_session_destroy, (struct fuse_session * se), (se))
LAZY(FUSE, int, fuse_session_fd, (struct fuse_session * se), (se))
LAZY(FUSE, int, fuse_session_exited, (struct fuse_session * se), (se))
LAZY(FUSE, int, fuse_session_receive_buf, (struct fuse_session * se, struct fuse_buf* buf), (se, buf))
LAZY(FUSE, void, fuse_session_process_buf, (struct fuse_session * se, const struct fuse_buf* buf), (se, buf))
LAZY(FUSE, void, fuse_opt_free_args, (struct fuse_args * args), (args))
LAZY(FUSE, void*, fuse_req_userdata, (fuse_req_t req), (req))
LAZY(FUSE, int, fuse_reply_err, (fuse_req_t req, int err), (req, err))
LAZY(FUSE, int, fuse_reply_entry, (fuse_req_t req, const struct fuse_entry_param* e), (req, e))
LAZY(FUSE, int, fuse_reply_create, (fuse_req_t req, const struct fuse_entry_param* e, const struct fuse_file_info* fi),
     (req, e, fi))
LAZY(FUSE, int, fuse_reply_attr, (fuse_req_t req, const struct stat* attr, double timeout), (req, attr, timeout))
LAZY(FUSE, int, fuse_reply_open, (fuse_req_t req, const struct fuse_file_info* fi), (req, fi))
LAZY(FUSE, int, fuse_reply_write, (fuse_req_t req, size_t count), (req, count))
LAZY(FUSE, int, fuse_reply_buf, (fuse_req_t req, const char* buf, size_t size), (req, buf, size))
LAZY(FUSE, int, fuse_reply_statfs, (fuse_req_t req, const struct statvfs* st), (req, st))
LAZY(FUSE, size_t, fuse_add_direntry,
     (fuse_req_t req, char* buf, size_t size, const char* name, const struct stat* st, off_t off),
     (req, buf, size, name, st, off))

// The QR reader is C++ (its library would bring the shared C++ runtime to
// every start): it sits in a module of its own with a C entry point.
std::vector<std::string> scan::read_qr_codes(const std::uint8_t* grey, int width, int height) {
    using Entry = int (*)(const std::uint8_t*, int, int, void (*)(void*, const char*, std::size_t), void*);
    static const Entry entry = [] {
        std::string error;
        void* module = open_beside_program("vorn-client-qr.so", error);
        void* symbol = module ? ::dlsym(module, "vorn_read_qr") : nullptr;
        if (!symbol) missing("vorn-client-qr.so", module ? ::dlerror() : error.c_str());
        return reinterpret_cast<Entry>(symbol);
    }();
    std::vector<std::string> texts;
    entry(grey, width, height,
          [](void* context, const char* text, std::size_t size) {
              static_cast<std::vector<std::string>*>(context)->emplace_back(text, size);
          },
          &texts);
    return texts;
}
