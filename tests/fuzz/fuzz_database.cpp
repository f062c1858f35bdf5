// The database reader on arbitrary bytes: the input is the whole content of the file. Besides
// the sanitizers' findings, every record that a load leaves must have the shape its line
// operations promise, the load's summary must count the customers it left, the journal must
// write a line for every card and account number the file can hold, whatever its bytes, and
// a check of the file must count what the load made, one line per verdict, and
// the load must print exactly what the plain reading prints: each line as getline gives it,
// read with sscanf and carried out with lookups that walk the lists, a money line that would
// leave its account's sums past the doubles refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "loader/check.h"
#include "loader/database.h"
#include "records/records.h"

namespace {

// The file lives in memory: rewritten for every input, opened by its /proc path like any file.
int fileFd = -1;
std::string filePath;
// What a load prints lands here.
int outputFd = -1;

void CheckRecords(const Customer* head, const LoadSummary& summary) {
    int64_t customers = 0;
    for (const Customer* customer = head; customer != nullptr; customer = customer->next) {
        ++customers;
        if (std::strlen(customer->cardNumber) != kCardNumberLength) std::abort();
        if (customer->PINAttemptsToday != 0 || customer->WithdrawnToday != 0.0 ||
            customer->cardDisabled != 0) {
            std::abort();
        }
        for (const Account* account = customer->accounts; account != nullptr;
             account = account->next) {
            if (std::strlen(account->accountNumber) != kAccountNumberLength) std::abort();
            journal_Balance(customer->cardNumber, account->accountNumber);
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                if (cheque->daysOnHold != kChequeHoldDays) std::abort();
            }
        }
    }
    if (customers != summary.customers || summary.refusedLines < 0) std::abort();
}

// One line as the plain reader carries it out: the fields by sscanf, the records by walking.
void PlainLine(const char* line, Customer*& head) {
    const size_t size = std::strlen(line) + 1;
    std::vector<char> keyword(size), param1(size), param2(size);
    int type = 0;
    double amount = 0.0;
    if (std::sscanf(line, "%s", keyword.data()) != 1) return;
    const std::string word = keyword.data();
    if (word == "//") return;
    bool valid = false;
    if (word == "AddCustomer") {
        valid = std::sscanf(line, "%s %s %s", keyword.data(), param1.data(), param2.data()) == 3;
    } else if (word == "AddAccount") {
        valid = std::sscanf(line, "%s %s %i %s", keyword.data(), param1.data(), &type,
                            param2.data()) == 4;
    } else if (word == "AddCheque" || word == "AddCash") {
        valid = std::sscanf(line, "%s %s %s %lf", keyword.data(), param1.data(), param2.data(),
                            &amount) == 4 &&
                std::isfinite(amount);
    } else {
        std::printf("Unknown keyword\n");
        return;
    }
    if (!valid) {
        std::printf("Invalid database input line: %s\n", line);
        return;
    }
    // A money line whose account would be left with a balance or a total balance that is no
    // finite number is refused as an invalid one.
    if (word == "AddCheque" || word == "AddCash") {
        Customer* customer = linklist_FindCustomer(head, param1.data());
        const Account* account = customer != nullptr
                                     ? linklist_FindAccountWithinCustomer(customer, param2.data())
                                     : nullptr;
        if (account != nullptr) {
            const double balance = account->balance + (word == "AddCash" ? amount : 0.0);
            double total = balance + (word == "AddCheque" ? amount : 0.0);
            for (const HeldCheque* cheque = account->heldCheques; cheque != nullptr;
                 cheque = cheque->next) {
                total += cheque->amount;
            }
            if (!std::isfinite(balance) || !std::isfinite(total)) {
                std::printf("Invalid database input line: %s\n", line);
                return;
            }
        }
    }
    if (word == "AddCustomer") {
        if (Customer* customer = linklist_CreateCustomerList(head, param1.data(), param2.data())) {
            head = customer;
        }
    } else if (word == "AddAccount") {
        linklist_add_account(head, param1.data(), static_cast<int8_t>(type), param2.data());
    } else if (word == "AddCheque") {
        linklist_AddHeldCheque(head, param1.data(), param2.data(), amount);
    } else {
        linklist_AdjustBalance(linklist_FindCustomer(head, param1.data()), param2.data(), amount);
    }
}

// The plain reading of the whole file: lines up to and including their line feed, a CR LF
// pair read as a line feed, then the dump.
void PlainRead(const uint8_t* data, size_t size, Customer*& head) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start < file.size();) {
        size_t end = file.find('\n', start);
        end = end == std::string::npos ? file.size() : end + 1;
        std::string line = file.substr(start, end - start);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.replace(line.size() - 2, 2, "\n");
        }
        PlainLine(line.c_str(), head);
        start = end;
    }
    linklist_debug_printList(head);
}

// Everything printed while `action` runs.
template <typename Action>
std::string Output(Action action) {
    std::fflush(stdout);
    if (ftruncate(outputFd, 0) != 0 || lseek(outputFd, 0, SEEK_SET) != 0) std::abort();
    action();
    std::fflush(stdout);
    const off_t length = lseek(outputFd, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0 && pread(outputFd, text.data(), text.size(), 0) != length) std::abort();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    outputFd = memfd_create("output", 0);
    if (outputFd < 0 || dup2(outputFd, STDOUT_FILENO) < 0) std::abort();
    fileFd = memfd_create("mydatabase.txt", 0);
    if (fileFd < 0) std::abort();
    filePath = "/proc/self/fd/" + std::to_string(fileFd);
    // The journal's lines are built and written in full, then dropped.
    if (!journal_Open("/dev/null").ok()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(fileFd, 0) != 0) std::abort();
    if (size > 0 && pwrite(fileFd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    Customer* head = nullptr;
    CustomerIndex index;
    LoadSummary summary{-1, -1, ""};
    LoadStatus status{-1};  // none yet
    const std::string read =
        Output([&] { status = db_ReadFile(filePath.c_str(), head, index, &summary); });
    if (status != LoadStatus::Read) std::abort();
    CheckRecords(head, summary);
    linklist_FreeList(head);

    // The check of the same file: its reader's verdicts, in its own words, one line each.
    LoadSummary checked{-1, -1, ""};
    CheckCounts counts;
    const std::string report = Output([&] {
        if (db_CheckFile(filePath.c_str(), "bank", &checked, &counts) != LoadStatus::Read) {
            std::abort();
        }
    });
    if (checked.customers != summary.customers || counts.customers != summary.customers ||
        counts.errors < summary.refusedLines) {
        std::abort();
    }
    int64_t lines = 0;
    for (const char byte : report) lines += byte == '\n' ? 1 : 0;
    if (lines != counts.errors + counts.warnings + 1 || report.back() != '\n') std::abort();

    Customer* plain = nullptr;
    const std::string expected = Output([&] { PlainRead(data, size, plain); });
    linklist_FreeList(plain);
    if (read != expected) {
        std::fprintf(stderr, "the reader printed %zu bytes, the plain reading %zu; they differ\n",
                     read.size(), expected.size());
        std::abort();
    }
    return 0;
}
