// Large-page regions and their allocator: aligned, zeroed, usable in full;
// a refused mapping handled as operator new handles it.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include <gorvo/large_pages.h>

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(LargePages, RegionsAreAlignedZeroedAndWritable)
{
    for (std::size_t size : {std::size_t{4096}, gorvo::huge_page_size, 3 * gorvo::huge_page_size + 8}) {
        auto* base = static_cast<unsigned char*>(gorvo::map_large_pages(size));
        EXPECT_EQ(address(base) % gorvo::huge_page_size, 0u) << size;
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < size; i += 4096)
            nonzero += base[i] != 0;
        nonzero += base[size - 1] != 0;
        EXPECT_EQ(nonzero, 0u) << size;
        base[0] = base[size - 1] = 1;
        gorvo::unmap_large_pages(base, size);
    }
}

// A mapping larger than any address space: without a new-handler
// std::bad_alloc, with one the handler is called until it gives up.
TEST(LargePages, RefusedMappingCallsTheNewHandlerThenThrows)
{
    const std::size_t impossible = SIZE_MAX / 2;
    EXPECT_EQ(gorvo::try_map_large_pages(impossible), nullptr);
    EXPECT_EQ(gorvo::try_map_large_pages(SIZE_MAX), nullptr);

    const std::new_handler saved = std::set_new_handler(nullptr);
    EXPECT_THROW(gorvo::map_large_pages(impossible), std::bad_alloc);
    static int calls;
    calls = 0;
    std::set_new_handler([] {
        if (++calls == 3)
            std::set_new_handler(nullptr);
    });
    EXPECT_THROW(gorvo::map_large_pages(impossible), std::bad_alloc);
    EXPECT_EQ(calls, 3);
    std::set_new_handler(saved);
}

// Vectors that cross the huge-page size while growing keep their contents
// and end up in aligned regions.
TEST(LargePageAllocator, VectorGrowsAcrossTheHugePageSize)
{
    std::vector<std::uint32_t, gorvo::Large_Page_Allocator<std::uint32_t>> values;
    for (std::uint32_t i = 0; i < 3'000'000; ++i)
        values.push_back(i * 7);
    EXPECT_EQ(address(values.data()) % gorvo::huge_page_size, 0u);
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < values.size(); ++i)
        wrong += values[i] != i * 7;
    EXPECT_EQ(wrong, 0u);
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 63u);
}

}  // namespace
