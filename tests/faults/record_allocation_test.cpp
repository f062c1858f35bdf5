// The record operations when memory runs out: each allocation of a record that fails says so in
// the machine's own words, once, and a bank file that cannot be held whole is not run on. The
// allocation that fails is chosen by count: this binary replaces the nothrow operator new, which
// only the record operations use.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "records/bank.h"
#include "support/support.h"

namespace {

// The allocations to let through before one fails; -1: none fails.
long allocationsBeforeFailure = -1;

// Arms the failure for the scope of one test step.
class FailingAllocation {
public:
    explicit FailingAllocation(long after) { allocationsBeforeFailure = after; }
    ~FailingAllocation() { allocationsBeforeFailure = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace

// Taken from the ordinary operator new, so the records are freed as any other allocation (and
// a sanitizer sees matching calls).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
};

void PrintTo(const AllocationRow& row, std::ostream* out) {
    *out << row.name;
}

class RecordAllocation : public testing::TestWithParam<AllocationRow> {
protected:
    void TearDown() override { ResetMachine(); }
};

// The load stops at the record that could not be made: out of memory, and no dump.
TEST_P(RecordAllocation, FailingWhileLoadingSaysSoOnceAndTheBankIsNotRun) {
    const AllocationRow& row = GetParam();
    ResetMachine();
    TempDir dir;
    const std::string path = dir.Write("mydatabase.txt", row.bank + "AddCustomer 87654321 1111\n");
    LoadSummary summary;
    LoadStatus status = LoadStatus::Read;
    std::string output;
    {
        FailingAllocation failing(row.allocationsBefore);
        output = Printed([&] { status = bank_LoadDatabase(path.c_str(), &summary); });
    }
    EXPECT_EQ(status, LoadStatus::FailedPartWay);
    EXPECT_EQ(summary.failure, "Cannot allocate memory");
    const size_t message = output.find(row.message);
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_EQ(output.find(row.message, message + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("linklist_debug_printList"), std::string::npos) << output;
    EXPECT_EQ(output.find("87654321"), std::string::npos) << "a line after the failure was read";
}

INSTANTIATE_TEST_SUITE_P(
    EachRecord, RecordAllocation,
    testing::Values(AllocationRow{"customer", kCustomer, 0,
                                  "Couldn't malloc while adding cusomer.\n"},
                    AllocationRow{"account", std::string(kCustomer) + kAccount, 1,
                                  "linklist_add_account: Couldn't malloc.\n"},
                    AllocationRow{"held_cheque", std::string(kCustomer) + kAccount + kCheque, 2,
                                  "linklist_AddHeldCheque: Couldn't malloc for new cheque "
                                  "storage.\n"}),
    [](const testing::TestParamInfo<AllocationRow>& row) { return std::string(row.param.name); });

// A cheque deposited at the machine whose record cannot be made: the message, and nothing held.
TEST(RecordAllocationAtTheMachine, AChequeThatCannotBeHeldSaysSoAndHoldsNothing) {
    const std::string bank = std::string(kCustomer) + kAccount;
    LoadBank(bank);
    std::string output;
    {
        FailingAllocation failing(0);
        output = Printed([] {
            EXPECT_EQ(bank_DepositCheque("12345678", "100000000001", 5.0),
                      AccountStatus::NoSuchAccount);
        });
    }
    EXPECT_EQ(output, "linklist_AddHeldCheque: Couldn't malloc for new cheque storage.\n");
    double available = -1.0, total = -1.0;
    ASSERT_EQ(bank_GetBalances("12345678", "100000000001", available, total), AccountStatus::Ok);
    EXPECT_EQ(total, 0.0) << "a cheque was held after all";
}

}  // namespace
