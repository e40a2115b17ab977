// A stream buffer that accepts and forgets everything written to it: the
// formatting of an output without its writing.
#ifndef BORVELIN_TESTS_SUPPORT_DISCARDING_BUFFER_H
#define BORVELIN_TESTS_SUPPORT_DISCARDING_BUFFER_H

#include <streambuf>

class Discarding_Buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

#endif
