#pragma once
// Allocator for large result buffers that pool workers fill in parallel: elements of
// implicit-lifetime types are not value-initialised (every element is written by a worker
// afterwards, so zeroing would be a wasted pass on one thread), and buffers of several
// megabytes are backed by huge pages where the system offers them, which turns thousands of
// page faults into a handful.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestrune::parallel {

template <class T>
struct BulkAllocator {
    using value_type = T;

    BulkAllocator() noexcept = default;
    template <class U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}

    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    [[nodiscard]] T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (bytes < 2 * kHugePage || alignof(T) > kHugePage)
            return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only; failure leaves normal pages
#endif
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < 2 * kHugePage || alignof(T) > kHugePage)
            ::operator delete (p, std::align_val_t{alignof(T)});
        else
            std::free(p);
    }

    // Default construction of trivially copyable, trivially destructible elements leaves the
    // storage as it is; the caller writes every element before reading it.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0 && std::is_trivially_copyable_v<U> &&
                      std::is_trivially_destructible_v<U>) {
            (void)p;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }

    friend bool operator==(const BulkAllocator&, const BulkAllocator&) noexcept {
        return true;
    }
};

}  // namespace kestrune::parallel
