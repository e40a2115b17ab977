/*
 * Reads whole files through their stream buffer, and ties a uniquely named file on disk to an
 * object's lifetime.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Temp_File::Temp_File(const std::string& suffix)
{
    std::string pattern = ::testing::TempDir() + "borvelin-test-XXXXXX" + suffix;
    // mkstemps overwrites the X's in place, so it needs a writable, null-terminated copy; the
    // suffix length tells it where they end.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        throw std::runtime_error("cannot create a file like " + pattern);
    close(fd);
    path = name.data();
}

Temp_File::~Temp_File() { std::remove(path.c_str()); }
