// Counts heap allocations made by the calling thread: every operator new (all forms) and every
// malloc, calloc and realloc. Counting is off until a thread opens a Counting scope, so the
// benchmark framework, far-end threads and set-up code stay out of the figures.
#pragma once

#include <cstdint>

namespace Tarvik::Bench {

struct AllocTally {
    std::uint64_t news = 0;     // operator new calls
    std::uint64_t mallocs = 0;  // malloc, calloc and realloc calls made directly
    std::uint64_t Total() const { return news + mallocs; }
};

// While alive, the calling thread's allocations are counted into Tally().
class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    AllocTally Tally() const;

private:
    AllocTally start_;
};

// While alive, the calling thread's allocations are not counted (a simulated chip answering
// inside the host is not the library's cost).
class NotCounting {
public:
    NotCounting();
    ~NotCounting();
    NotCounting(const NotCounting&) = delete;
    NotCounting& operator=(const NotCounting&) = delete;

private:
    bool was_;
};

}  // namespace Tarvik::Bench
