#include "base/std_streams.hpp"

#include <cstdio>
#include <streambuf>

namespace std_streams {

namespace {

// Unbuffered here: stdio buffers, and flushing the stream flushes the file.
class FileBuf : public std::streambuf {
public:
    explicit FileBuf(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return std::streamsize(std::fwrite(s, 1, size_t(n), file_));
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
    std::FILE* file_;
};

}  // namespace

std::ostream& out() {
    static FileBuf buf(stdout);
    static std::ostream stream(&buf);
    return stream;
}

std::ostream& err() {
    static FileBuf buf(stderr);
    static std::ostream stream(&buf);
    return stream;
}

}  // namespace std_streams
