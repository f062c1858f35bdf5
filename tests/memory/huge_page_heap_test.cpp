// The loader's memory while a large bank loads: the heap grows in large steps, each one advised
// for huge pages, and once the file is read it grows by small steps again.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/database.h"
#include "records/records.h"
#include "support/process_fixture.h"
#include "support/read_file.h"
#include "support/support.h"

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// What the heap grows by at the least while a file loads, and at the most afterwards.
constexpr uintptr_t kLargeStep = uintptr_t{32} << 20;

uintptr_t HeapEnd() {
    return reinterpret_cast<uintptr_t>(sbrk(0));
}

// Why huge pages cannot be seen here, or "" when they can.
std::string WhyNoHugePages() {
    if (kSanitized) return "the sanitizers' allocator serves the heap";
    const std::string enabled = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled");
    if (enabled.empty()) return "this system has no transparent huge pages";
    if (enabled.find("[never]") != std::string::npos) return "transparent huge pages are off";
    return "";
}

// Every step by which the heap's end moved up while the lines were read. Nothing is allocated
// while the lines come: room is reserved first.
class HeapSteps final : public LineObserver {
public:
    HeapSteps() : end_(HeapEnd()) { steps_.reserve(1 << 16); }

    void Line(const LineView&) override {
        const uintptr_t now = HeapEnd();
        if (now > end_ && steps_.size() < steps_.capacity()) steps_.push_back(now - end_);
        end_ = now;
    }

    const std::vector<uintptr_t>& steps() const { return steps_; }

private:
    uintptr_t end_;
    std::vector<uintptr_t> steps_;
};

// The bytes of [from, to) that mappings of the heap advised for huge pages ("hg") hold.
uintptr_t HugePageAdvisedHeapBytes(uintptr_t from, uintptr_t to) {
    std::istringstream smaps(ReadFile("/proc/self/smaps"));
    uintptr_t advised = 0;
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool heap = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long low = 0;
        unsigned long high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2) {  // a mapping begins
            start = low;
            end = high;
            heap = line.ends_with("[heap]");
        } else if (heap && line.starts_with("VmFlags:") &&
                   (line + " ").find(" hg ") != std::string::npos) {
            const uintptr_t lo = start > from ? start : from;
            const uintptr_t hi = end < to ? end : to;
            if (hi > lo) advised += hi - lo;
        }
    }
    return advised;
}

TEST(HugePageHeap, ALargeBankLoadsOnHugePagesInLargeStepsAndLeavesTheHeapAsItWas) {
    if (const std::string why = WhyNoHugePages(); !why.empty()) GTEST_SKIP() << why;
    // Written line by line: a bank held whole in memory would leave the heap room for the load.
    TempDir files;
    const std::string path = files.path() + "/mydatabase.txt";
    {
        std::ofstream bank(path);
        for (int i = 0; i < 200000; ++i) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "AddCustomer %08d 1234\nAddAccount %08d 0 %012d\n"
                          "AddCheque %08d %012d 5\nAddCheque %08d %012d 6\n",
                          i, i, i, i, i, i, i);
            bank << line;
        }
        ASSERT_TRUE(bank.good());
    }

    const uintptr_t before = HeapEnd();
    HeapSteps steps;
    Customer* head = nullptr;
    ASSERT_EQ(db_ObserveFile(path.c_str(), head, steps), LoadStatus::Read);
    const uintptr_t after = HeapEnd();

    // The records took the heap past where it was, in steps of at least kLargeStep.
    ASSERT_GT(after, before);
    ASSERT_FALSE(steps.steps().empty());
    EXPECT_GE(*std::min_element(steps.steps().begin(), steps.steps().end()), kLargeStep)
        << "in " << steps.steps().size() << " steps";
    // Each step is advised from its first whole huge page on.
    const uintptr_t grown = after - before;
    const uintptr_t unadvised = kHugePage * steps.steps().size();
    EXPECT_GE(HugePageAdvisedHeapBytes(before, after) + unadvised, grown)
        << "grown by " << grown << " in " << steps.steps().size() << " steps";

    // From here on the heap grows by what it needs: small blocks take it on by a small step.
    EXPECT_EQ(std::get_new_handler(), nullptr);
    std::vector<char*> blocks;
    const uintptr_t end = HeapEnd();
    uintptr_t moved = 0;
    for (size_t allocated = 0; moved == 0 && allocated < 2 * kLargeStep; allocated += 1024) {
        blocks.push_back(new char[1024]);
        moved = HeapEnd() > end ? HeapEnd() - end : 0;
    }
    for (char* block : blocks) delete[] block;
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, kLargeStep);
    linklist_FreeList(head);
}

}  // namespace
