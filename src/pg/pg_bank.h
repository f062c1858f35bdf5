// The bank in PostgreSQL (libpq): its tables (schema.sql), the bank file stored in one
// transaction, and the service layer's calls, each one transaction over the rows of one card.
// A call reads its card into records of the in-memory kind, so the record operations act on
// them as on the lists, and writes back what they changed, with a ledger row per movement.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "records/records.h"
#include "system/status.h"

// The schema version this machine reads and writes.
constexpr int kBankSchemaVersion = 1;

// `conninfo` as it may be shown: a password in it replaced by "***".
std::string pg_ShownName(const char* conninfo);

// Connects to the bank for the machine `machine`, making its tables when there are none.
// Fails with "cannot reach the bank 'C': <libpq's reason>", or the line of another version.
Status pg_Open(const char* conninfo, const char* machine);

// True between a pg_Open that worked and the end of the process.
bool pg_IsOpen();

// Fails with "the bank 'C' already holds records: ..." when it holds any customer.
Status pg_RefuseUnlessEmpty();

// Stores every record of `head` as the bank's own, all of it or none, and the bank's records
// must still be none when it commits.
Status pg_StoreBank(const Customer* head);

// The machine's cash as it last stored it; a machine the bank does not know yet gets a row
// with `level` and `low`, which then stay as they are.
Status pg_ReadCash(int32_t& level, uint8_t& low);

// Stores the machine's cash in a transaction of its own; throws PgUnavailable.
void pg_KeepCash(int32_t level, uint8_t low);

enum class LedgerKind : uint8_t { Deposit, Cheque, Withdrawal, Transfer, Cleared };

// A call the bank could not carry out: its transaction did not commit, or (`inDoubt`) the
// connection went with its commit and it is not known whether it did. The next call reconnects.
class PgUnavailable : public std::runtime_error {
public:
    explicit PgUnavailable(const std::string& why, bool inDoubt = false)
        : std::runtime_error(why), inDoubt_(inDoubt) {}
    bool inDoubt() const { return inDoubt_; }

private:
    bool inDoubt_;
};

// A deadlock or a serialization failure: nothing was committed, and the call may run again.
class PgRetry : public std::runtime_error {
public:
    explicit PgRetry(const std::string& why) : std::runtime_error(why) {}
};

// One service call: a transaction over the rows it reads. Every failure of the bank throws
// PgUnavailable or PgRetry. Rolled back unless Commit() is called; the records it read die with
// it.
class PgCall {
public:
    PgCall();
    ~PgCall();
    PgCall(const PgCall&) = delete;
    PgCall& operator=(const PgCall&) = delete;

    // The first customer with this card number, its accounts and their cheques, locked for this
    // call; null when there is none. With `typedPIN`, the record's PIN is one that matches the
    // typed one exactly when the stored PIN does (the stored one is never read back).
    Customer* LoadCard(const char* cardNumber, const char* typedPIN = nullptr);

    // Links after the loaded customer every customer the list holds after it (the dump that
    // follows a wrong PIN shows them).
    // REQUIRES: LoadCard found a customer.
    void LoadCustomersAfter();

    // The whole bank; with `lock`, locked against every other writer until the call ends (end of
    // day), otherwise as one snapshot (the start-up dump).
    Customer* LoadAll(bool lock = true);

    // A movement of money on an account of the records read: its ledger row.
    void Moved(const Customer& customer, const Account& account, LedgerKind kind, double amount);

    // The machine's cash as the bank holds it, locked until the call ends.
    int32_t LockCash();
    // The machine's cash, stored with the call's other changes.
    void KeepCash(int32_t level, uint8_t low);

    // Writes back what the record operations changed, every cheque that left the records as
    // cleared, the ledger rows and the cash, and commits. When the connection goes with the
    // commit, a call with ledger rows is looked up by its first row's id once the machine has
    // reconnected: committedInDoubt() then tells that it did commit.
    void Commit();
    bool committedInDoubt() const;

private:
    struct Rows;
    std::unique_ptr<Rows> rows;
};
