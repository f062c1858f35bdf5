// A transfer cancelled at either selection moves nothing and goes back to the customer menu.
#include <gtest/gtest.h>

#include <string>

#include "bank/bank.h"
#include "support/support.h"

namespace {

TEST(TransferTest, CancelledAtEitherSelectionMovesNothing) {
    const std::string bank = "AddCustomer 12345678 7396\n"
                             "AddAccount 12345678 0 100000000001\n"
                             "AddAccount 12345678 1 100000000002\n"
                             "AddCash 12345678 100000000001 100.00\n";
    // "tc" cancels at the first selection; the others pick a source and cancel at the second. The
    // newest account is listed first, so 1 is the empty 100000000002 and 2 is the one holding
    // $100.00.
    for (const char* keys : {"tc", "t1c", "t2c"}) {
        SCOPED_TRACE(keys);
        const MachineRun run = RunMachineOn(bank, std::string("s12345678e7396e") + keys);
        EXPECT_EQ(run.status, 0);
        const size_t transfer = run.output.find("Select Account to Transfer from:");
        ASSERT_NE(transfer, std::string::npos) << run.output;
        // The search starts at the transfer screen, so the screens shown before it don't count as
        // the return to the menu.
        EXPECT_NE(run.output.find("ABM User Interface", transfer), std::string::npos);
        EXPECT_EQ(run.output.find("Enter amount you want to transfer:"), std::string::npos);
        double available = 0.0, total = 0.0;
        // Reads the records the run left loaded, so it has to come before ResetMachine().
        ASSERT_EQ(bank_GetBalances("12345678", "100000000001", available, total),
                  AccountStatus::Ok);
        // An exact comparison works because 100.0 has an exact double value.
        EXPECT_EQ(total, 100.0);
        ResetMachine();
    }
}

}  // namespace
