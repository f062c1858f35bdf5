#include "loader/huge_page_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr int kStep = 32 << 20;
constexpr int kDefaultTopPad = 128 << 10;

// Called by operator new (the nothrow one too) when the heap could not grow: once, then an
// allocation that still fails fails.
void EndLargeSteps() {
    mallopt(M_TOP_PAD, kDefaultTopPad);
    std::set_new_handler(nullptr);
}

}  // namespace

HugePageHeap::HugePageHeap() : end_(static_cast<char*>(sbrk(0))) {
    mallopt(M_TOP_PAD, kStep);
    previousHandler_ = std::set_new_handler(EndLargeSteps);
}

HugePageHeap::~HugePageHeap() {
    std::set_new_handler(previousHandler_);
    mallopt(M_TOP_PAD, kDefaultTopPad);
}

void HugePageHeap::Advise() {
    char* const now = static_cast<char*>(sbrk(0));
    if (now == end_) return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(end_) + kHugePage - 1) & ~(kHugePage - 1);
    if (now > end_ && reinterpret_cast<uintptr_t>(now) > from) {
        // Advice that is refused changes nothing.
        static_cast<void>(madvise(reinterpret_cast<void*>(from),
                                  reinterpret_cast<uintptr_t>(now) - from, MADV_HUGEPAGE));
    }
    end_ = now;
}
