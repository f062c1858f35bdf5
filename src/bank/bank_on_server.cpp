// The service layer's start on the bank in PostgreSQL, apart from its calls: a test double of
// the calls links with these.
#include "bank/bank.h"

#include "pg/pg_bank.h"
#include "records/wipe.h"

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
    PgCall call;
    int64_t customers = 0;
    const Customer* all = call.LoadAll(/*lock=*/false);
    for (const Customer* c = all; c != nullptr; c = c->next) ++customers;
    linklist_debug_printList(all);
    WipeVectorRegisters();
    return customers;
}

Status bank_ReadCash(int32_t& level, uint8_t& low) {
    return pg_ReadCash(level, low);
}

void bank_KeepCash(int32_t level, uint8_t low) {
    if (pg_IsOpen()) pg_KeepCash(level, low);
}
