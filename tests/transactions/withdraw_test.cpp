// A withdrawal at the machine on a balance built from several amounts that, as doubles, add up to
// a hair less than the sum in cents.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

TEST(WithdrawTest, ABalanceOfSeveralAmountsPaysTheirWholeSum) {
    const MachineRun run = RunMachineOn("AddCustomer 12345678 7396\n"
                                        "AddAccount 12345678 0 100000000001\n"
                                        "AddCash 12345678 100000000001 19.24\n"
                                        "AddCash 12345678 100000000001 0.49\n"
                                        "AddCash 12345678 100000000001 0.27\n",
                                        "s12345678e7396ew12000e");
    ResetMachine();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Withdraw Receipt:\nWithdrew $     20.00\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Source account has inadequate funds."), std::string::npos)
        << run.output;
}

}  // namespace
