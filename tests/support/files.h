// Files for the tests: whole-file reads, and temporary files that are gone
// when the test ends.
#ifndef BORVELIN_TESTS_SUPPORT_FILES_H
#define BORVELIN_TESTS_SUPPORT_FILES_H

#include <string>

// All bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

// A new empty file of a unique name in the test's temporary directory,
// removed when this object is.  Tests that run at the same time in other
// processes or builds each get their own.
class Temp_File {
public:
    // `suffix` ends the name (".png", say) for programs that go by it.
    explicit Temp_File(const std::string& suffix = "");
    ~Temp_File();
    Temp_File(const Temp_File&) = delete;
    Temp_File& operator=(const Temp_File&) = delete;

    std::string read() const { return read_file(path); }

    std::string path;
};

#endif
