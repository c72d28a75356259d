// Replaces the global operator new and interposes malloc, calloc and realloc for the whole
// process (the library is a shared object, so its calls land here too). The real allocator is
// glibc's, reached through its __libc_ entry points so that nothing recurses.
#include "AllocCount.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// Plain zero-initialised thread-locals: no constructor runs, so they are safe inside malloc.
thread_local bool tCounting = false;
// Both counters only grow and are never reset. A tally is the difference between two readings, so
// counts left by an earlier scope on the same thread do no harm.
thread_local std::uint64_t tNews = 0;
thread_local std::uint64_t tMallocs = 0;

// Serves the operator new forms without an alignment. It goes straight to glibc rather than
// through the malloc below, so one new adds one to tNews and nothing to tMallocs.
void* NewBlock(std::size_t size) {
    if (tCounting) {
        ++tNews;
    }
    // A successful new must return a non-null pointer even for zero bytes, so a request for 0
    // becomes 1. Null then means only that memory ran out.
    void* block = __libc_malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// Blocks from memalign are released by the same __libc_free as ordinary ones, which is why the
// aligned deletes need no path of their own.
void* NewAligned(std::size_t size, std::align_val_t alignment) {
    if (tCounting) {
        ++tNews;
    }
    void* block = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    if (tCounting) {
        ++tMallocs;
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (tCounting) {
        ++tMallocs;
    }
    return __libc_calloc(count, size);
}
// Each call counts once, whether the block grows in place, moves or starts from null.
void* realloc(void* block, std::size_t size) {
    if (tCounting) {
        ++tMallocs;
    }
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
// NewBlock reports failure by throwing. Without the catch the exception would leave a noexcept
// function and end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return NewAligned(size, alignment);
}
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }

namespace Tarvik::Bench {

// The starting values are taken before counting is switched on. The destructor switches it off
// outright instead of restoring the earlier state, so keep to one Counting per thread at a time.
Counting::Counting() : start_{tNews, tMallocs} { tCounting = true; }
Counting::~Counting() { tCounting = false; }
// With tNews at 10 when the scope opened and 13 now, news is 3. The counters are thread-local, so
// call this on the thread that opened the scope.
AllocTally Counting::Tally() const { return {tNews - start_.news, tMallocs - start_.mallocs}; }

// Saves the earlier state and puts it back, so these scopes can nest, and one opened while
// counting is off leaves it off.
NotCounting::NotCounting() : was_(tCounting) { tCounting = false; }
NotCounting::~NotCounting() { tCounting = was_; }

}  // namespace Tarvik::Bench
