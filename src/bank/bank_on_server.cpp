// The service layer's start on the bank in PostgreSQL, apart from its calls: a test double of
// the calls links with these.
#include "bank/bank.h"

#include "journal/journal.h"
#include "pg/pg_bank.h"
#include "records/wipe.h"
#include "system/fail.h"

Status bank_UseBank(const char* conninfo, const char* machine, bool storingAFile) {
    if (Status opened = pg_Open(conninfo, machine); !opened.ok()) return opened;
    return storingAFile ? pg_RefuseUnlessEmpty() : Status{};
}

bool bank_OnServer() {
    return pg_IsOpen();
}

std::string bank_ShownName(const char* conninfo) {
    return pg_ShownName(conninfo);
}

Status bank_StoreLoaded() {
    const Status stored = pg_StoreBank(customerList);
    // The bank holds them now; each call reads its card afresh.
    records_FreeList(customerList);
    return stored;
}

int64_t bank_ShowStoredBank() {
    try {
        PgCall call;
        int64_t customers = 0;
        const Customer* all = call.LoadAll(/*lock=*/false);
        for (const Customer* c = all; c != nullptr; c = c->next) ++customers;
        linklist_debug_printList(all);
        WipeVectorRegisters();
        return customers;
    } catch (const std::runtime_error& failed) {
        // No machine on a bank it could not show.
        system_Fail(failed.what());
    }
}

Status bank_ReadCash(int32_t& level, uint8_t& low) {
    return pg_ReadCash(level, low);
}

void bank_KeepCash(int32_t level, uint8_t low) {
    if (!pg_IsOpen()) return;
    try {
        pg_KeepCash(level, low);
    } catch (const std::runtime_error& failed) {
        // The machine holds its level; the bank gets it with the next withdrawal's.
        journal_Bank("cash", JournalBankOutcome::NotDone, failed.what());
    }
}
