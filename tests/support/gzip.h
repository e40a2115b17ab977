// The bytes of a gzip file holding given bytes, for tests of compressed input.
#ifndef BORVELIN_TESTS_SUPPORT_GZIP_H
#define BORVELIN_TESTS_SUPPORT_GZIP_H

#include <string>
#include <string_view>

#include <zlib.h>

inline std::string gzip(std::string_view bytes)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

#endif
