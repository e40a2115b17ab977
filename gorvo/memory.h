// The memory a process may use and the memory it holds: the one probe that
// the readers weigh an announced node count against and that
// borvelin-compact plans from when no budget is given.  What each graph
// model needs for n nodes and m edges sits beside the model
// (Static_Graph::bytes and its siblings in static_graph.h,
// Disk_Graph::least_bytes in out_of_core.h, the reader's per-thread buffer
// in static_graph_io.h).
#ifndef GORVO_MEMORY_H
#define GORVO_MEMORY_H

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace gorvo {

// Bytes of memory this process can expect to obtain: the lowest of
// physical memory, what the system calls available (MemAvailable), the
// cgroup's limit (v2 or v1) and the address-space limit.  A limit that
// cannot be read limits nothing.
inline std::uint64_t memory_available()
{
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0)
        bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        if (key == "MemAvailable:" && meminfo >> kib) {
            bytes = std::min(bytes, kib * 1024);
            break;
        }
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // "max" (no limit) reads as no number.
    for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream cgroup(path);
        std::uint64_t value = 0;
        if (cgroup >> value && value > 0)
            bytes = std::min(bytes, value);
    }
    return bytes;
}

// The resident memory of this process now (not getrusage's peak, which
// keeps the peak of a parent that exec'd it); 8 MiB when it cannot be read.
inline std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return std::uint64_t{8} << 20;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

}  // namespace gorvo

#endif
