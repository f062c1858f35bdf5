// The record operations when memory runs out: each allocation of a record that fails says so in
// the machine's own words, once, and a bank file that cannot be held whole is not run on. The
// allocation that fails is chosen by count: this binary replaces operator new and delete (the
// nothrow new, which only the record operations use, and the throwing one).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bank/bank.h"
#include "loader/check.h"
#include "loader/index.h"
#include "support/support.h"
#include "transactions/deposit.h"

namespace {

// The allocations to let through before one fails; -1: none fails.
long allocationsBeforeFailure = -1;

// Which allocations count: the nothrow ones alone (the records), or every one.
bool countingEvery = false;

// Arms the failure for the scope of one test step.
class FailingAllocation {
public:
    explicit FailingAllocation(long after, bool every = false) {
        allocationsBeforeFailure = after;
        countingEvery = every;
    }
    ~FailingAllocation() { allocationsBeforeFailure = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace

namespace {

// The block for one allocation, or null for the one chosen to fail.
void* Allocate(std::size_t size, bool nothrow) {
    if (!nothrow && !countingEvery) return std::malloc(size == 0 ? 1 : size);
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every block from malloc and back to free, so a sanitizer sees matching calls.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, true);
}

void* operator new(std::size_t size) {
    if (void* block = Allocate(size, false)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

constexpr char kCustomer[] = "AddCustomer 12345678 7396\n";
constexpr char kAccount[] = "AddAccount 12345678 0 100000000001\n";
constexpr char kCheque[] = "AddCheque 12345678 100000000001 5.00\n";

struct AllocationRow {
    const char* name;
    std::string bank;
    long allocationsBefore;  // the records made before the one that fails
    const char* message;
    const char* keyword;  // of the line that fails
};

void PrintTo(const AllocationRow& row, std::ostream* out) {
    *out << row.name;
}

class RecordAllocation : public testing::TestWithParam<AllocationRow> {
protected:
    void TearDown() override { ResetMachine(); }

    // What `read` (a load or a check of the row's bank, then one more card) prints and returns
    // with the row's record failing, and why it stopped.
    template <typename Read>
    std::string ReadFailing(Read read, LoadStatus& status, LoadSummary& summary) {
        const AllocationRow& row = GetParam();
        ResetMachine();
        const std::string path = dir_.Write("bank.txt", row.bank + "AddCustomer 87654321 1111\n");
        FailingAllocation failing(row.allocationsBefore);
        return Printed([&] { status = read(path.c_str(), &summary); });
    }

private:
    TempDir dir_;
};

// The load stops at the record that could not be made: out of memory, and no dump.
TEST_P(RecordAllocation, FailingWhileLoadingSaysSoOnceAndTheBankIsNotRun) {
    const AllocationRow& row = GetParam();
    LoadSummary summary;
    LoadStatus status = LoadStatus::Read;
    const std::string output = ReadFailing(bank_LoadDatabase, status, summary);
    EXPECT_EQ(status, LoadStatus::FailedPartWay);
    EXPECT_EQ(summary.failure, "Cannot allocate memory");
    const size_t message = output.find(row.message);
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_EQ(output.find(row.message, message + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("linklist_debug_printList"), std::string::npos) << output;
    EXPECT_EQ(output.find("87654321"), std::string::npos) << "a line after the failure was read";
}

// A check whose record cannot be made names the line and the keyword, and gives no summary: its
// counts would be of part of a bank.
TEST_P(RecordAllocation, FailingWhileCheckingNamesTheLineAndGivesNoSummary) {
    const AllocationRow& row = GetParam();
    LoadSummary summary;
    LoadStatus status = LoadStatus::Read;
    const std::string output = ReadFailing(
        [](const char* path, LoadSummary* into) { return db_CheckFile(path, "bank", into); },
        status, summary);
    EXPECT_EQ(status, LoadStatus::FailedPartWay);
    EXPECT_EQ(summary.failure, "Cannot allocate memory");
    EXPECT_EQ(output, "bank:" + std::to_string(row.allocationsBefore + 1) +
                          ": error: " + row.keyword + ": no memory left for its record\n");
}

INSTANTIATE_TEST_SUITE_P(
    EachRecord, RecordAllocation,
    testing::Values(AllocationRow{"customer", kCustomer, 0,
                                  "Couldn't malloc while adding cusomer.\n", "AddCustomer"},
                    AllocationRow{"account", std::string(kCustomer) + kAccount, 1,
                                  "linklist_add_account: Couldn't malloc.\n", "AddAccount"},
                    AllocationRow{"held_cheque", std::string(kCustomer) + kAccount + kCheque, 2,
                                  "linklist_AddHeldCheque: Couldn't malloc for new cheque "
                                  "storage.\n",
                                  "AddCheque"}),
    [](const testing::TestParamInfo<AllocationRow>& row) { return std::string(row.param.name); });

// A cheque deposited at the machine whose record cannot be made: the message, and nothing held.
TEST(RecordAllocationAtTheMachine, AChequeThatCannotBeHeldSaysSoAndHoldsNothing) {
    const std::string bank = std::string(kCustomer) + kAccount;
    LoadBank(bank);
    std::string output;
    {
        // A $5.00 cheque into the one account, then the receipt's key and c.
        FailingAllocation failing(0);
        output = CaptureWithKeys("1500exc", [] {
            EXPECT_EQ(Deposit("12345678", DepositKind::Cheque), FlowStatus::Done);
        });
    }
    const std::string message = "linklist_AddHeldCheque: Couldn't malloc for new cheque storage.\n";
    const size_t at = output.find(message);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(message, at + 1), std::string::npos) << output;
    double available = -1.0, total = -1.0;
    ASSERT_EQ(bank_GetBalances("12345678", "100000000001", available, total), AccountStatus::Ok);
    EXPECT_EQ(total, 0.0) << "a cheque was held after all";
}

// Every allocation of a load made to fail in turn, on a bank whose card index grows past its
// first size and whose one card of many accounts gets a table of them: each load either reads
// the whole bank or stops part way, out of memory, with no dump; nothing in between.
TEST(RecordAllocationSweep, EveryAllocationOfALoadThatFailsStopsItCleanly) {
    std::string bank;
    char line[96];
    bank += kCustomer;
    for (int account = 0; account < 3 * kAccountWalkLimit; ++account) {
        std::snprintf(line, sizeof line, "AddAccount 12345678 0 2000000000%02d\n", account);
        bank += line;
    }
    for (int account = 0; account < 3 * kAccountWalkLimit; ++account) {
        std::snprintf(line, sizeof line, "AddCash 12345678 2000000000%02d 10.00\n", account);
        bank += line;
        std::snprintf(line, sizeof line, "AddCheque 12345678 2000000000%02d 5.00\n", account);
        bank += line;
    }
    // A PIN too long to live inside its record: stored apart, in an allocation of its own.
    bank += "AddCustomer 29999999 123456789012345678901234567890\n";
    for (int card = 30000000; card < 30002000; ++card) {
        std::snprintf(line, sizeof line, "AddCustomer %d 1234\n", card);
        bank += line;
    }
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", bank);
    size_t failed = 0;
    for (long before = 0;; ++before) {
        SCOPED_TRACE("allocations before the failure: " + std::to_string(before));
        ResetMachine();
        LoadSummary summary;
        LoadStatus status = LoadStatus::Read;
        bool thrown = false;
        long leftOver = -1;
        const std::string output = Printed([&] {
            FailingAllocation failing(before, true);
            try {
                status = bank_LoadDatabase(path.c_str(), &summary);
            } catch (const std::bad_alloc&) {
                thrown = true;  // the program's top ends on it: "out of memory"
            }
            leftOver = allocationsBeforeFailure;
        });
        if (leftOver != -1) {
            // The load made fewer allocations: it read the whole bank.
            ASSERT_FALSE(thrown);
            ASSERT_EQ(status, LoadStatus::Read) << summary.failure;
            EXPECT_NE(output.find("\tCard=30001999\n"), std::string::npos);
            break;
        }
        ++failed;
        if (thrown) continue;
        if (status == LoadStatus::Read) {
            // A failure the load could take (a table of accounts given up for the walk).
            EXPECT_NE(output.find("\tCard=30001999\n"), std::string::npos) << before;
            continue;
        }
        ASSERT_EQ(status, LoadStatus::FailedPartWay);
        EXPECT_EQ(summary.failure, "Cannot allocate memory");
        EXPECT_EQ(output.find("linklist_debug_printList"), std::string::npos);
    }
    EXPECT_GT(failed, 2000u) << "every record's allocation was met";
}

}  // namespace
