// A random device that hands out its bytes and then reports a read error the
// way a file's stream buffer does: by throwing from underflow.  Used by the
// random source's unit tests and by the whole-run fuzz target.
#ifndef BORVELIN_TESTS_SUPPORT_FAILING_DEVICE_H
#define BORVELIN_TESTS_SUPPORT_FAILING_DEVICE_H

#include <ios>
#include <streambuf>
#include <string>
#include <utility>

class Failing_Device : public std::streambuf {
public:
    explicit Failing_Device(std::string data) : data_(std::move(data))
    {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string data_;
};

#endif
