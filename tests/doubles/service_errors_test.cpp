// The screens for answers the real service layer never gives: the machine's flows run on a test
// double of it (every bank_ function below replaces the real one at link time), one card with
// two accounts, where one call of the row's choosing fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bank/bank.h"
#include "cash/cash.h"
#include "console/menus.h"
#include "support/support.h"

namespace {

enum class Failing {
    Nothing,
    CardCheck,
    AccountInfo,
    Balances,
    BalancesAfterMoving,
    Withdraw,
    Day
};
Failing failing = Failing::Nothing;
// Money has left an account: BalancesAfterMoving fails from now on.
bool moved = false;

constexpr const char* kAccountNumbers[] = {"100000000001", "100000000002"};

}  // namespace

// --- the double ------------------------------------------------------------------------------

Customer* customerList = nullptr;

LoadStatus bank_LoadDatabase(const char*, LoadSummary*) {
    return LoadStatus::Read;
}

CardCheck bank_ValidateCard(const char*, const char*) {
    return failing == Failing::CardCheck ? CardCheck::Unreadable : CardCheck::Accepted;
}

CardStatus bank_GetPINAttempts(const char*, int32_t& attemptsToday, bool& disabled) {
    attemptsToday = 0;
    disabled = false;
    return CardStatus::Ok;
}

CardStatus bank_GetNumberOfAccounts(const char*, int32_t& count) {
    count = 2;
    return CardStatus::Ok;
}

AccountInfoStatus bank_GetAccountInfo(const char*, int32_t index, char* accountTypeName,
                                      char* accountNumber) {
    if (failing == Failing::AccountInfo) return AccountInfoStatus::IndexOutOfRange;
    std::strcpy(accountTypeName, index == 0 ? "Chequing" : "Savings");
    std::strcpy(accountNumber, kAccountNumbers[index]);
    return AccountInfoStatus::Ok;
}

AccountStatus bank_GetBalances(const char*, const char*, double& availableBalance,
                               double& totalBalance) {
    if (failing == Failing::Balances || (failing == Failing::BalancesAfterMoving && moved)) {
        return AccountStatus::NoSuchAccount;
    }
    availableBalance = totalBalance = 500.0;
    return AccountStatus::Ok;
}

AccountStatus bank_DepositCash(const char*, const char*, double) {
    return AccountStatus::Ok;
}

AccountStatus bank_DepositCheque(const char*, const char*, double) {
    return AccountStatus::Ok;
}

CardStatus bank_GetWithdrawnToday(const char*, double& amount) {
    amount = 0.0;
    return CardStatus::Ok;
}

WithdrawStatus bank_Withdraw(const char*, const char*, double) {
    if (failing == Failing::Withdraw) return WithdrawStatus::NoSuchAccount;
    moved = true;
    return WithdrawStatus::Ok;
}

WithdrawStatus bank_PayOut(const char* cardNumber, const char* accountNumber, int32_t cents,
                           int32_t cashLevel, WithdrawalRefusal&, int32_t& cashAfter) {
    cashAfter = cashLevel - cents / 100;
    return bank_Withdraw(cardNumber, accountNumber, cents / 100.0);
}

WithdrawStatus bank_Transfer(const char* cardNumber, const char* fromAccount, const char*,
                             int32_t cents, TransferRefusal&) {
    return bank_Withdraw(cardNumber, fromAccount, cents / 100.0);
}

DayStatus bank_IncrementDay() {
    // No day the real one refuses: any answer but Done is one.
    return failing == Failing::Day ? static_cast<DayStatus>(1) : DayStatus::Done;
}

// --- the screens -----------------------------------------------------------------------------

namespace {

struct ServiceErrorRow {
    const char* name;
    Failing failing;
    const char* keys;     // from the main menu; the keys' end ends the run
    const char* message;  // the screen's line
    // The screen that follows the message: the flow goes on where it should.
    const char* then;
    std::function<void()> setUp = [] {};
    const char* absent = "Ending Balances";  // shown nowhere after the message
};

void PrintTo(const ServiceErrorRow& row, std::ostream* out) {
    *out << row.name;
}

class ServiceErrors : public testing::TestWithParam<ServiceErrorRow> {
protected:
    void TearDown() override {
        failing = Failing::Nothing;
        moved = false;
        abmCashLevel = kStartingCashLevel;
    }
};

TEST_P(ServiceErrors, ShowTheirScreenAndTheMachineGoesOn) {
    const ServiceErrorRow& row = GetParam();
    failing = row.failing;
    row.setUp();
    int status = -1;
    const std::string output = CaptureWithKeys(row.keys, [&] { status = RunMachine("bank"); });
    EXPECT_EQ(status, 0);
    const size_t message = output.find(row.message);
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_EQ(output.find(row.message, message + 1), std::string::npos) << "shown once";
    EXPECT_NE(output.find(row.then, message), std::string::npos) << output.substr(message);
    EXPECT_NE(output.find("GOODBYE\n", message), std::string::npos);
    EXPECT_EQ(output.find(row.absent, message), std::string::npos) << output.substr(message);
}

INSTANTIATE_TEST_SUITE_P(
    OneCallFails, ServiceErrors,
    testing::Values(
        ServiceErrorRow{"card_unreadable", Failing::CardCheck, "s12345678e1234ex", "Other error\n",
                        "ABM simulation"},
        ServiceErrorRow{"account_information", Failing::AccountInfo, "s12345678e1234ewx",
                        "Error retrieving account information", "ABM User Interface"},
        ServiceErrorRow{"balance_of_a_transfer", Failing::Balances, "s12345678e1234et122000ex",
                        "Error retrieving account Balance\n", "ABM User Interface"},
        ServiceErrorRow{"balance_inquiry", Failing::Balances, "s12345678e1234eb1x",
                        "Error retrieving account Balance\n", "Select Account to Balance Inquery"},
        // The withdrawal offers its accounts again; the transfer goes back to the menu.
        ServiceErrorRow{"withdrawal", Failing::Withdraw, "s12345678e1234ew12000e",
                        "Error withdrawing - aborting transaction.\n",
                        "Select Account to Withdraw from"},
        ServiceErrorRow{"transfer", Failing::Withdraw, "s12345678e1234et122000e",
                        "Error withdrawing - aborting transaction.\n", "ABM User Interface"},
        ServiceErrorRow{"day", Failing::Day, "ix", "Error: Day not incremented\n",
                        "ABM simulation"},
        // The money moved, but its balances cannot be read: the receipt leaves them out.
        ServiceErrorRow{"transfer_balances_unreadable", Failing::BalancesAfterMoving,
                        "s12345678e1234et122000ex", "Transfer Receipt:\nTransferred $     20.00\n",
                        "ABM User Interface"},
        ServiceErrorRow{"withdrawal_balances_unreadable", Failing::BalancesAfterMoving,
                        "s12345678e1234ew12000ex", "Withdraw Receipt:\nWithdrew $     20.00\n",
                        "Select Account to Withdraw from"},
        // The level is the machine's own; nothing but a store gone wrong makes it negative.
        ServiceErrorRow{"cash_level", Failing::Nothing, "kvx", "Invalid cash value\n",
                        "ABM Operator Interface", [] { abmCashLevel = -1; }}),
    [](const testing::TestParamInfo<ServiceErrorRow>& row) { return std::string(row.param.name); });

}  // namespace
