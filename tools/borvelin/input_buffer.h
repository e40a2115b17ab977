// Standard input as a stream buffer that tells a read error from the end.
//
// The reader sees a read error as the end of its numbers, which it may take
// for a premature end ("EOF read error") or an empty graph.  This buffer
// reads the descriptor itself and hands every error but an interrupted call
// to `on_error` with its errno, at the point where it happens, so the cause
// is what gets reported, wherever in the input it falls.  `on_error` must
// not return.  The reader pulls large blocks through sgetn, which go
// straight into its own buffer; single characters come from a small one.
#ifndef BORVELIN_INPUT_BUFFER_H
#define BORVELIN_INPUT_BUFFER_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <streambuf>

namespace borvelin {

class Input_Buffer : public std::streambuf {
public:
    using Error_Handler = void (*)(int error);

    Input_Buffer(int fd, Error_Handler on_error) : fd_(fd), on_error_(on_error) {}

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::streamsize got = read_some(small_, sizeof small_);
        if (got == 0)
            return traits_type::eof();
        setg(small_, small_, small_ + got);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        std::streamsize copied = 0;
        if (gptr() < egptr()) {
            copied = std::min<std::streamsize>(n, egptr() - gptr());
            traits_type::copy(s, gptr(), static_cast<std::size_t>(copied));
            gbump(static_cast<int>(copied));
        }
        if (copied < n)
            copied += read_some(s + copied, n - copied);
        return copied;
    }

private:
    // One read(2), retried when interrupted; 0 only at the end of input.
    std::streamsize read_some(char* s, std::streamsize n)
    {
        for (;;) {
            const ssize_t got = ::read(fd_, s, static_cast<std::size_t>(n));
            if (got >= 0)
                return got;
            if (errno != EINTR) {
                on_error_(errno);
                return 0;
            }
        }
    }

    int fd_;
    Error_Handler on_error_;
    char small_[4096];
};

}  // namespace borvelin

#endif
