// Memory for large regions that are accessed at random: node vectors, the
// reader's index pairs and counts, the check's lookup table.  Beyond a few
// megabytes nearly every random access also misses the TLB, and with 4 KiB
// pages the page walk itself misses the caches.  Regions of 2 MiB and more
// are therefore mapped aligned to a huge page and offered to transparent
// huge pages (madvise, where the system has it); smaller ones, and systems
// without mmap, use operator new.  The hint costs nothing where transparent
// huge pages are off: the pages are then ordinary ones.
//
// Mapped regions start zeroed.  Allocation failure is handled as operator
// new handles it: the new-handler runs, or std::bad_alloc is thrown.
#ifndef GORVO_LARGE_PAGES_H
#define GORVO_LARGE_PAGES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define GORVO_HAVE_MMAP 1
#else
#include <cstring>
#endif

// g++ announces AddressSanitizer with a macro, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define GORVO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GORVO_LEAK_CHECKED 1
#endif
#endif
#ifdef GORVO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace gorvo {

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

namespace detail {

// The leak checker scans heap blocks, stacks and globals for pointers, not
// mapped memory: a mapped region is registered so that heap blocks it points
// to count as reachable.
inline void register_root([[maybe_unused]] void* base, [[maybe_unused]] std::size_t size)
{
#ifdef GORVO_LEAK_CHECKED
    __lsan_register_root_region(base, size);
#endif
}

inline void unregister_root([[maybe_unused]] void* base, [[maybe_unused]] std::size_t size)
{
#ifdef GORVO_LEAK_CHECKED
    __lsan_unregister_root_region(base, size);
#endif
}

// Test seam: the next `count` huge-page hints count as refused, as on a
// system without transparent huge pages; the regions then keep small pages.
inline std::atomic<unsigned> refused_huge_pages{0};

inline void refuse_huge_pages(unsigned count)
{
    refused_huge_pages.store(count, std::memory_order_relaxed);
}

// Offers a region to huge pages; false when the system (or the seam)
// refuses, which leaves it in small pages.
inline bool hint_huge_pages([[maybe_unused]] void* base, [[maybe_unused]] std::size_t size) noexcept
{
    unsigned left = refused_huge_pages.load(std::memory_order_relaxed);
    while (left > 0 && !refused_huge_pages.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left > 0)
        return false;
#if defined(GORVO_HAVE_MMAP) && defined(MADV_HUGEPAGE)
    return madvise(base, size, MADV_HUGEPAGE) == 0;
#else
    return false;
#endif
}

}  // namespace detail

// `size` bytes of zeroed memory aligned to a huge page, offered to
// transparent huge pages; nullptr when the system refuses.  A region smaller
// than a huge page works, but is held in small pages.
inline void* try_map_large_pages(std::size_t size) noexcept
{
#ifdef GORVO_HAVE_MMAP
    if (size > SIZE_MAX - huge_page_size)
        return nullptr;
    // Map a huge page more than asked and trim both ends to the alignment.
    void* raw = mmap(nullptr, size + huge_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t tail = start + size + huge_page_size - (aligned + size);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* base = reinterpret_cast<void*>(aligned);
    detail::hint_huge_pages(base, size);  // refused, the pages stay small
    detail::register_root(base, size);
    return base;
#else
    void* base = ::operator new(size, std::align_val_t{huge_page_size}, std::nothrow);
    if (base != nullptr)
        std::memset(base, 0, size);
    return base;
#endif
}

// Returns a region of try_map_large_pages, with the size it was asked for.
inline void unmap_large_pages(void* base, std::size_t size) noexcept
{
    if (base == nullptr)
        return;
#ifdef GORVO_HAVE_MMAP
    detail::unregister_root(base, size);
    munmap(base, size);
#else
    (void)size;
    ::operator delete(base, std::align_val_t{huge_page_size});
#endif
}

// As try_map_large_pages, but failing as operator new fails: the
// new-handler is called until the mapping succeeds, and without a handler
// std::bad_alloc is thrown.
inline void* map_large_pages(std::size_t size)
{
    for (;;) {
        if (void* base = try_map_large_pages(size))
            return base;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

// A standard allocator that takes blocks of huge_page_size bytes and more
// from map_large_pages and smaller ones from operator new.  Stateless: any
// two compare equal.
template <typename T>
struct Large_Page_Allocator {
    using value_type = T;

    Large_Page_Allocator() = default;
    template <typename U>
    constexpr Large_Page_Allocator(const Large_Page_Allocator<U>&) noexcept {}

    static T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= huge_page_size)
            return static_cast<T*>(map_large_pages(bytes));
        return static_cast<T*>(::operator new(bytes));
    }

    static void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= huge_page_size)
            unmap_large_pages(p, bytes);
        else
            ::operator delete(p);
    }

    template <typename U>
    friend constexpr bool operator==(const Large_Page_Allocator&, const Large_Page_Allocator<U>&) noexcept
    {
        return true;
    }
};

namespace detail {

// An array of large-page storage whose elements start undefined (zero when
// mapped): resizing a vector would write every element once more.
template <typename T>
class Raw_Array {
public:
    Raw_Array() = default;
    explicit Raw_Array(std::size_t size) : data_(size == 0 ? nullptr : Large_Page_Allocator<T>::allocate(size)), size_(size) {}
    Raw_Array(Raw_Array&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Raw_Array& operator=(Raw_Array&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~Raw_Array() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t k) { return data_[k]; }
    const T& operator[](std::size_t k) const { return data_[k]; }

private:
    void release()
    {
        if (data_ != nullptr)
            Large_Page_Allocator<T>::deallocate(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Degree-rank order, the one order of the compact models (Static_Graph
// and the disk graph, disk_graph.h): degree, lowest first, ties by index.
// A stable counting sort over `degree` (n entries) that calls
// place(node, position) for every node, in index order.  Memory: 4 bytes
// per distinct degree.
template <typename Degrees, typename Place>
void rank_by_degree(const Degrees& degree, Place&& place)
{
    using Node = std::uint32_t;
    const auto n = static_cast<Node>(degree.size());
    const std::uint32_t top = n == 0 ? 0 : *std::max_element(degree.begin(), degree.end());
    std::vector<Node> first(std::size_t{top} + 2, 0);
    for (Node v = 0; v < n; ++v)
        ++first[degree[v] + 1];
    for (std::uint32_t d = 0; d <= top; ++d)
        first[d + 1] += first[d];
    for (Node v = 0; v < n; ++v)
        place(v, first[degree[v]]++);
}

}  // namespace detail

}  // namespace gorvo

#undef GORVO_HAVE_MMAP
#undef GORVO_LEAK_CHECKED

#endif
