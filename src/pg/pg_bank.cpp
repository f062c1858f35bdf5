#include "pg/pg_bank.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "files/quote.h"
#include "journal/journal.h"
#include "records/wipe.h"
#include "system/fail.h"
#include "system/retry.h"

extern "C" const char abm_schema_sql[];  // schema.sql, built in by schema.cpp

namespace {

// libpq, loaded only by a machine that runs on a bank: the one in memory maps no more than it
// always did (its address space is what the start-up's memory limits are measured by), and it
// runs where the library is not installed. Every function the bank calls is named here once.
#define ABM_LIBPQ_FUNCTIONS(X) \
    X(PQclear)                 \
    X(PQconnectdbParams)       \
    X(PQerrorMessage)          \
    X(PQexec)                  \
    X(PQprepare)               \
    X(PQexecPrepared)          \
    X(PQfinish)                \
    X(PQgetResult)             \
    X(PQgetvalue)              \
    X(PQntuples)               \
    X(PQputCopyData)           \
    X(PQputCopyEnd)            \
    X(PQresultStatus)          \
    X(PQsetNoticeProcessor)    \
    X(PQstatus)                \
    X(PQresultErrorField)      \
    X(PQreset)

struct Libpq {
#define ABM_LIBPQ_FIELD(name) decltype(&::name) name;
    ABM_LIBPQ_FUNCTIONS(ABM_LIBPQ_FIELD)
#undef ABM_LIBPQ_FIELD
} pq;

void* library = nullptr;

template <typename Function>
bool Load(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Empty, or why libpq cannot be used.
std::string LoadLibpq() {
    if (library != nullptr) return "";
    library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return "cannot load libpq.so.5 (" + std::string(dlerror()) + ")";
#define ABM_LIBPQ_LOAD(name) \
    if (!Load(pq.name, #name)) return "libpq.so.5 lacks " #name " (" + std::string(dlerror()) + ")";
    ABM_LIBPQ_FUNCTIONS(ABM_LIBPQ_LOAD)
#undef ABM_LIBPQ_LOAD
    return "";
}

// The one connection of the process and what it is shown as.
struct Bank {
    PGconn* connection = nullptr;
    std::string shown;    // the connection string, password hidden
    std::string machine;  // --machine
} bank;

// Notices (a table that exists, ...) are the server's small talk, not the machine's output.
void IgnoreNotice(void*, const char*) {}

// libpq's reason on one line, without its final line feed.
std::string Reason(const char* text) {
    std::string reason;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c != '\n' && *c != '\t') {
            reason += *c;
        } else if (!reason.empty() && reason.back() != ' ') {
            reason += ' ';
        }
    }
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    // The server's own severity says nothing more than the line's "cannot".
    for (const char* severity : {"ERROR:  ", "FATAL:  "}) {
        if (reason.rfind(severity, 0) == 0) reason.erase(0, std::strlen(severity));
    }
    return reason.empty() ? "unknown failure" : reason;
}

// Why a statement failed: the server's own message, without its context lines, or libpq's.
std::string Why(const PGresult* result) {
    const char* primary =
        result != nullptr ? pq.PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return primary != nullptr && *primary != '\0' ? Reason(primary)
                                                  : Reason(pq.PQerrorMessage(bank.connection));
}

[[noreturn]] void Lost(const std::string& why) {
    throw PgUnavailable("the bank " + files_Quote(bank.shown) + " failed: " + why);
}

// One parameter of a statement: text, or bytes sent as they are.
struct Param {
    std::string value;
    bool binary = false;
    bool null = false;
};

Param Bytes(const char* text) {
    return {text != nullptr ? text : "", true, text == nullptr};
}
Param Text(std::string text) {
    return {std::move(text), false, false};
}

class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { pq.PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int rows() const { return pq.PQntuples(result_); }
    const char* at(int row, int column) const { return pq.PQgetvalue(result_, row, column); }
    int64_t integer(int row, int column) const {
        return std::strtoll(at(row, column), nullptr, 10);
    }
    double number(int row, int column) const { return std::strtod(at(row, column), nullptr); }
    PGresult* get() const { return result_; }

private:
    PGresult* result_;
};

// Runs `sql` with its parameters; any answer but success is a failure of the bank.
bool Succeeded(const PGresult* result);

// Each statement is prepared on the connection the first time it runs (the server parses and
// plans it once), by the name it was given then.
std::unordered_map<std::string, std::string> prepared;

PGresult* Run(const char* sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params) {
        values.push_back(param.null ? nullptr : param.value.c_str());
        lengths.push_back(static_cast<int>(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    const int count = static_cast<int>(params.size());
    const auto [statement, fresh] =
        prepared.try_emplace(sql, "abm_" + std::to_string(prepared.size() + 1));
    if (fresh) {
        PGresult* made =
            pq.PQprepare(bank.connection, statement->second.c_str(), sql, count, nullptr);
        if (!Succeeded(made)) {
            prepared.erase(statement);  // to be prepared again by the next call
            return made;
        }
        pq.PQclear(made);
    }
    return pq.PQexecPrepared(bank.connection, statement->second.c_str(), count, values.data(),
                             lengths.data(), formats.data(), 0);
}

bool Succeeded(const PGresult* result) {
    const ExecStatusType status = pq.PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::unique_ptr<Result> Exec(const char* sql, const std::vector<Param>& params = {}) {
    auto result = std::make_unique<Result>(Run(sql, params));
    if (!Succeeded(result->get())) {
        const char* state = pq.PQresultErrorField(result->get(), PG_DIAG_SQLSTATE);
        // A deadlock or a serialization failure: the call as a whole may be tried again.
        if (state != nullptr &&
            (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0)) {
            throw PgRetry(Why(result->get()));
        }
        Lost(Why(result->get()));
    }
    return result;
}

// The same, a failure handed back rather than ending the run (while the machine starts).
Status Try(const char* sql, const std::vector<Param>& params = {}) {
    Result result(Run(sql, params));
    if (Succeeded(result.get())) return {};
    return Status::Failure(Why(result.get()));
}

// The forms every value is read back in, whatever the server's defaults: a double to its last
// bit, bytes as hex. Set again on every new connection.
Status SetSession() {
    Status status = Try("SET extra_float_digits = 3");
    if (status.ok()) status = Try("SET bytea_output = 'hex'");
    return status;
}

// A connection that went (the server restarted, the backend was ended) is made again; the
// statements prepared on the old one went with it.
void EnsureConnected() {
    if (pq.PQstatus(bank.connection) == CONNECTION_OK) return;
    prepared.clear();
    pq.PQreset(bank.connection);
    if (pq.PQstatus(bank.connection) != CONNECTION_OK) {
        Lost(Reason(pq.PQerrorMessage(bank.connection)));
    }
    if (const Status set = SetSession(); !set.ok()) Lost(set.reason());
}

// A bytea column read as text ("\x4142..."), as the bytes it holds.
std::string Unhex(const char* text) {
    std::string bytes;
    if (std::strncmp(text, "\\x", 2) != 0) return bytes;
    for (const char* at = text + 2; at[0] != '\0' && at[1] != '\0'; at += 2) {
        const char pair[3] = {at[0], at[1], '\0'};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}

void AppendHex(std::string& out, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
}

// A double as PostgreSQL reads it back to the same bits (NaN's sign aside).
std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// "{a,b,c}": an array parameter of numbers, or of bytea as "\\x..." elements.
class Array {
public:
    void Add(const std::string& element) {
        text_ += text_.size() == 1 ? "" : ",";
        text_ += element;
        ++count_;
    }
    void AddBytes(const std::string& bytes) {
        std::string element = "\"\\\\x";
        AppendHex(element, bytes);
        Add(element + "\"");
    }
    Param Done() const { return Text(text_ + "}"); }
    size_t count() const { return count_; }

private:
    std::string text_ = "{";
    size_t count_ = 0;
};

std::string NewUuid() {
    unsigned char bytes[16];
    for (size_t got = 0; got < sizeof bytes;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return getrandom(bytes + got, sizeof bytes - got, 0); });
        if (count < 0) system_Fail("cannot draw a ledger id", errno);
        got += static_cast<size_t>(count);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    AppendHex(text, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    for (const size_t at : {20, 16, 12, 8}) text.insert(at, "-");
    return text;
}

const char* KindName(LedgerKind kind) {
    switch (kind) {
        case LedgerKind::Deposit: return "deposit";
        case LedgerKind::Cheque: return "cheque";
        case LedgerKind::Withdrawal: return "withdrawal";
        case LedgerKind::Transfer: return "transfer";
        case LedgerKind::Cleared: return "cleared";
    }
    return "deposit";
}

}  // namespace

std::string pg_ShownName(const char* conninfo) {
    std::string shown = conninfo != nullptr ? conninfo : "";
    // A URI's user:password@ ...
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (shown.rfind(scheme, 0) != 0) continue;
        const size_t from = std::strlen(scheme);
        const size_t end = std::min(shown.find_first_of("/?", from), shown.size());
        const size_t at = shown.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < from) break;
        const size_t colon = shown.find(':', from);
        if (colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
        break;
    }
    // ... and every password= (a keyword of its own, or a URI's parameter), quoted or not.
    const std::string key = "password";
    for (size_t at = shown.find(key); at != std::string::npos; at = shown.find(key, at + 1)) {
        if (at > 0 && std::strchr(" \t\n\r\f\v?&", shown[at - 1]) == nullptr) continue;
        size_t value = at + key.size();
        while (value < shown.size() && std::isspace(static_cast<unsigned char>(shown[value])))
            ++value;
        if (value >= shown.size() || shown[value] != '=') continue;
        ++value;
        while (value < shown.size() && std::isspace(static_cast<unsigned char>(shown[value])))
            ++value;
        size_t end = value;
        if (end < shown.size() && shown[end] == '\'') {
            for (++end; end < shown.size() && shown[end] != '\''; ++end) {
                if (shown[end] == '\\') ++end;
            }
            end = std::min(end + 1, shown.size());
        } else {
            while (end < shown.size() && !std::isspace(static_cast<unsigned char>(shown[end])) &&
                   shown[end] != '&') {
                ++end;
            }
        }
        shown.replace(value, end - value, "***");
    }
    return shown;
}

namespace {

// Makes the tables when there are none, or refuses tables of another version.
Status MakeOrCheckTables() {
    const std::string named = "cannot reach the bank " + files_Quote(bank.shown);
    const auto failed = [&named](const PGresult* result) {
        return Status::Failure(named + ": " + Why(result));
    };
    // Two machines finding no tables make them once: the second waits, then finds them.
    Status locked = Try("BEGIN");
    if (locked.ok()) locked = Try("SELECT pg_advisory_xact_lock(7302001)");
    if (!locked.ok()) return locked.Within(named);
    Result found(Run("SELECT to_regclass('abm_schema') IS NOT NULL", {}));
    if (!Succeeded(found.get())) return failed(found.get());
    if (std::strcmp(found.at(0, 0), "t") != 0) {
        Result made(pq.PQexec(bank.connection, abm_schema_sql));
        if (!Succeeded(made.get())) {
            return Status::Failure("cannot make the tables of the bank " + files_Quote(bank.shown) +
                                   ": " + Why(made.get()));
        }
    }
    Result version(Run("SELECT max(version) FROM abm_schema", {}));
    if (!Succeeded(version.get())) return failed(version.get());
    const std::string held = version.at(0, 0);
    if (held != std::to_string(kBankSchemaVersion)) {
        return Status::Failure("the bank " + files_Quote(bank.shown) + " holds tables of version " +
                               (held.empty() ? std::string("(none)") : held) +
                               "; this abm reads only version " +
                               std::to_string(kBankSchemaVersion));
    }
    return Try("COMMIT").Within(named);
}

}  // namespace

Status pg_Open(const char* conninfo, const char* machine) {
    bank.shown = pg_ShownName(conninfo);
    bank.machine = machine;
    const std::string named = "cannot reach the bank " + files_Quote(bank.shown);
    if (const std::string why = LoadLibpq(); !why.empty())
        return Status::Failure(named + ": " + why);
    // Seen by the server (pg_stat_activity) as the machine it is, unless the string names itself.
    const std::string application = "abm " + bank.machine;
    const char* const keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* const values[] = {conninfo, application.c_str(), nullptr};
    bank.connection = pq.PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
    if (bank.connection == nullptr) return Status::Failure(named + ": out of memory");
    if (pq.PQstatus(bank.connection) != CONNECTION_OK) {
        const Status failed =
            Status::Failure(named + ": " + Reason(pq.PQerrorMessage(bank.connection)));
        pq.PQfinish(bank.connection);
        bank.connection = nullptr;
        return failed;
    }
    pq.PQsetNoticeProcessor(bank.connection, IgnoreNotice, nullptr);
    Status status = SetSession();
    status = status.ok() ? MakeOrCheckTables() : status.Within(named);
    if (status.ok()) return {};
    static_cast<void>(Try("ROLLBACK"));
    pq.PQfinish(bank.connection);
    bank.connection = nullptr;
    return status;
}

bool pg_IsOpen() {
    return bank.connection != nullptr;
}

Status pg_RefuseUnlessEmpty() {
    Result held(Run("SELECT EXISTS (SELECT 1 FROM abm_customers)", {}));
    if (!Succeeded(held.get())) {
        return Status::Failure("cannot reach the bank " + files_Quote(bank.shown) + ": " +
                               Reason(pq.PQerrorMessage(bank.connection)));
    }
    if (std::strcmp(pq.PQgetvalue(held.get(), 0, 0), "t") != 0) return {};
    return Status::Failure("the bank " + files_Quote(bank.shown) +
                           " already holds records: leave out -d to run on them");
}

namespace {

// COPY text format: a field as it is read back.
void CopyBytes(std::string& out, const std::string& bytes) {
    out += "\\\\x";
    AppendHex(out, bytes);
}

Status CopyIn(const char* statement, const std::string& rows) {
    Result started(pq.PQexec(bank.connection, statement));
    if (pq.PQresultStatus(started.get()) != PGRES_COPY_IN) {
        return Status::Failure(Reason(pq.PQerrorMessage(bank.connection)));
    }
    constexpr size_t kChunk = 1 << 20;
    for (size_t at = 0; at < rows.size(); at += kChunk) {
        const size_t size = std::min(kChunk, rows.size() - at);
        if (pq.PQputCopyData(bank.connection, rows.data() + at, static_cast<int>(size)) != 1) break;
    }
    if (pq.PQputCopyEnd(bank.connection, nullptr) != 1) {
        return Status::Failure(Reason(pq.PQerrorMessage(bank.connection)));
    }
    Result ended(pq.PQgetResult(bank.connection));
    // Drains what follows, so the connection takes the next statement.
    while (PGresult* more = pq.PQgetResult(bank.connection)) pq.PQclear(more);
    if (!Succeeded(ended.get())) return Status::Failure(Why(ended.get()));
    return {};
}

// The three tables' rows of the list, each record's id falling from the head of its list.
struct Copies {
    std::string customers;
    std::string accounts;
    std::string cheques;
    int64_t chequeCount = 0;
};

Copies RowsOf(const Customer* head) {
    int64_t customers = 0;
    int64_t accounts = 0;
    int64_t cheques = 0;
    for (const Customer* c = head; c != nullptr; c = c->next) {
        ++customers;
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            ++accounts;
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) ++cheques;
        }
    }
    Copies copies;
    copies.chequeCount = cheques;
    for (const Customer* c = head; c != nullptr; c = c->next, --customers) {
        const std::string id = std::to_string(customers);
        copies.customers += id + "\t";
        CopyBytes(copies.customers, c->cardNumber);
        copies.customers += "\t";
        CopyBytes(copies.customers, c->PIN);
        copies.customers += "\t" + std::to_string(c->PINAttemptsToday) + "\t" +
                            Number(c->WithdrawnToday) + "\t" + std::to_string(c->cardDisabled) +
                            "\n";
        for (const Account* a = c->accounts; a != nullptr; a = a->next, --accounts) {
            const std::string accountId = std::to_string(accounts);
            copies.accounts += accountId + "\t" + id + "\t" + std::to_string(a->accountType) + "\t";
            CopyBytes(copies.accounts, a->accountNumber);
            copies.accounts += "\t" + Number(a->balance) + "\t" + Number(a->balance) + "\n";
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next, --cheques) {
                copies.cheques += std::to_string(cheques) + "\t" + accountId + "\t" +
                                  std::to_string(h->daysOnHold) + "\t" + Number(h->amount) + "\n";
            }
        }
    }
    return copies;
}

Status Store(const Customer* head) {
    Copies copies = RowsOf(head);
    // The PINs go in through a table of this transaction only, and are kept as their hashes.
    Status status = Try(
        "CREATE TEMPORARY TABLE abm_customers_in (id bigint, card_number bytea, pin bytea, "
        "pin_attempts_today smallint, withdrawn_today double precision, card_disabled smallint) "
        "ON COMMIT DROP");
    if (status.ok()) {
        status = CopyIn("COPY abm_customers_in FROM STDIN", copies.customers);
    }
    WipeSecret(copies.customers);
    if (status.ok()) {
        status = Try(
            "INSERT INTO abm_customers (id, card_number, pin_salt, pin_hash, pin_length, "
            "pin_attempts_today, withdrawn_today, card_disabled) "
            "SELECT id, card_number, salt, sha256(salt || pin), length(pin), pin_attempts_today, "
            "withdrawn_today, card_disabled "
            "FROM (SELECT *, uuid_send(gen_random_uuid()) AS salt FROM abm_customers_in) s");
    }
    if (status.ok()) status = Try("TRUNCATE abm_customers_in");
    if (status.ok()) {
        status =
            CopyIn("COPY abm_accounts (id, customer_id, account_type, account_number, balance, "
                   "opening_balance) FROM STDIN",
                   copies.accounts);
    }
    if (status.ok()) {
        status = CopyIn("COPY abm_held_cheques (id, account_id, days_on_hold, amount) FROM STDIN",
                        copies.cheques);
    }
    if (status.ok() && copies.chequeCount > 0) {
        status = Try("SELECT setval('abm_held_cheques_id', $1::bigint)",
                     {Text(std::to_string(copies.chequeCount))});
    }
    return status;
}

}  // namespace

Status pg_StoreBank(const Customer* head) {
    const std::string named = "cannot store the bank file in the bank " + files_Quote(bank.shown);
    if (!Try("BEGIN").ok())
        return Status::Failure(named + ": " + Reason(pq.PQerrorMessage(bank.connection)));
    Status status = Try("LOCK TABLE abm_customers IN EXCLUSIVE MODE");
    if (status.ok()) {
        // Another machine may have stored a bank since the start-up looked: said as then.
        if (Status empty = pg_RefuseUnlessEmpty(); !empty.ok()) {
            static_cast<void>(Try("ROLLBACK"));
            return empty;
        }
        status = Store(head);
    }
    if (status.ok()) status = Try("COMMIT");
    if (status.ok()) return {};
    static_cast<void>(Try("ROLLBACK"));
    return status.Within(named);
}

Status pg_ReadCash(int32_t& level, uint8_t& low) {
    const std::string named = "cannot reach the bank " + files_Quote(bank.shown);
    Status status =
        Try("INSERT INTO abm_machines (name, cash_level, cash_low) VALUES ($1, $2, $3) "
            "ON CONFLICT (name) DO NOTHING",
            {Text(bank.machine), Text(std::to_string(level)), Text(std::to_string(low))});
    if (!status.ok()) return status.Within(named);
    Result held(
        Run("SELECT cash_level, cash_low FROM abm_machines WHERE name = $1", {Text(bank.machine)}));
    if (!Succeeded(held.get()) || pq.PQntuples(held.get()) != 1) {
        return Status::Failure(named + ": " + Reason(pq.PQerrorMessage(bank.connection)));
    }
    level = static_cast<int32_t>(std::strtol(pq.PQgetvalue(held.get(), 0, 0), nullptr, 10));
    low = static_cast<uint8_t>(std::strtol(pq.PQgetvalue(held.get(), 0, 1), nullptr, 10));
    return {};
}

void pg_KeepCash(int32_t level, uint8_t low) {
    EnsureConnected();
    const auto store = [&] {
        Exec("UPDATE abm_machines SET cash_level = $2, cash_low = $3 WHERE name = $1",
             {Text(bank.machine), Text(std::to_string(level)), Text(std::to_string(low))});
    };
    try {
        store();
    } catch (const PgUnavailable&) {
        // A connection that died while the machine waited for a key is found dead only now, as
        // by a call's BEGIN: stored again on a new one (the same level, had the first gone in).
        if (pq.PQstatus(bank.connection) == CONNECTION_OK) throw;
        EnsureConnected();
        store();
    }
}

// What a call read, as it was, to tell what the record operations changed.
struct PgCall::Rows {
    struct CustomerRow {
        int64_t id;
        int8_t attempts;
        double withdrawn;
        uint8_t disabled;
    };
    struct AccountRow {
        int64_t id;
        double balance;
        const Customer* owner;
    };
    struct ChequeRow {
        int64_t id;
        int8_t days;
        double amount;
        const Account* account;
    };
    struct LedgerRow {
        const Customer* customer;
        const Account* account;
        LedgerKind kind;
        double amount;
    };

    Customer* head = nullptr;  // the records read, as a list
    Customer* card = nullptr;  // LoadCard's customer
    std::unordered_map<const Customer*, CustomerRow> customers;
    std::unordered_map<const Account*, AccountRow> accounts;
    std::unordered_map<const HeldCheque*, ChequeRow> cheques;
    std::vector<const HeldCheque*> chequesRead;  // in the order read: oldest first
    std::vector<LedgerRow> ledger;
    bool open = false;                                // a transaction to end
    std::optional<std::pair<int32_t, uint8_t>> cash;  // the machine's cash to store
    bool committedInDoubt = false;

    // The customers of `found` (id, card, pin length, counters, PIN matches), oldest first, in
    // front of `after`; their accounts and cheques from the other two results.
    Customer* Build(const Result& found, const Result& accountRows, const Result& chequeRows,
                    const char* typedPIN, Customer* after);
};

namespace {

// A PIN of `length` bytes that never equals `typed`: the record's stand-in for a stored PIN that
// the typed one did not match (the dump shows only its length).
std::string StandInPIN(int64_t length, const char* typed) {
    std::string standIn(static_cast<size_t>(std::max<int64_t>(length, 0)), '\x7f');
    if (typed != nullptr && standIn == typed) standIn.assign(standIn.size(), '\x7e');
    return standIn;
}

}  // namespace

Customer* PgCall::Rows::Build(const Result& found, const Result& accountRows,
                              const Result& chequeRows, const char* typedPIN, Customer* after) {
    Customer* first = after;
    std::unordered_map<int64_t, Customer*> byId;
    for (int row = 0; row < found.rows(); ++row) {
        const std::string cardNumber = Unhex(found.at(row, 1));
        const bool matches = std::strcmp(found.at(row, 6), "t") == 0;
        std::string PIN =
            matches ? std::string(typedPIN) : StandInPIN(found.integer(row, 2), typedPIN);
        RecordRefusal why = RecordRefusal::None;
        Customer* customer = records_MakeCustomer(first, cardNumber.c_str(), PIN.c_str(), why);
        WipeSecret(PIN);
        if (customer == nullptr) Lost("a card of the bank cannot be read back");
        customer->PINAttemptsToday = static_cast<int8_t>(found.integer(row, 3));
        customer->WithdrawnToday = found.number(row, 4);
        customer->cardDisabled = static_cast<uint8_t>(found.integer(row, 5));
        first = customer;
        const int64_t id = found.integer(row, 0);
        byId[id] = customer;
        customers[customer] = {id, customer->PINAttemptsToday, customer->WithdrawnToday,
                               customer->cardDisabled};
    }
    std::unordered_map<int64_t, Account*> accountsById;
    for (int row = 0; row < accountRows.rows(); ++row) {
        Customer* owner = byId[accountRows.integer(row, 1)];
        const std::string number = Unhex(accountRows.at(row, 3));
        RecordRefusal why = RecordRefusal::None;
        Account* account = records_MakeAccount(
            owner, static_cast<int8_t>(accountRows.integer(row, 2)), number.c_str(), why);
        if (account == nullptr) Lost("an account of the bank cannot be read back");
        account->balance = accountRows.number(row, 4);
        const int64_t id = accountRows.integer(row, 0);
        accountsById[id] = account;
        accounts[account] = {id, account->balance, owner};
    }
    for (int row = 0; row < chequeRows.rows(); ++row) {
        Account* account = accountsById[chequeRows.integer(row, 1)];
        const Customer* owner = accounts[account].owner;
        RecordRefusal why = RecordRefusal::None;
        HeldCheque* cheque = records_MakeHeldCheque(const_cast<Customer*>(owner), account,
                                                    chequeRows.number(row, 3), why);
        if (cheque == nullptr) Lost("a cheque of the bank cannot be read back");
        cheque->daysOnHold = static_cast<int8_t>(chequeRows.integer(row, 2));
        cheques[cheque] = {chequeRows.integer(row, 0), cheque->daysOnHold, cheque->amount, account};
        chequesRead.push_back(cheque);
    }
    return first;
}

PgCall::PgCall() : rows(std::make_unique<Rows>()) {
    EnsureConnected();
    try {
        Exec("BEGIN");
    } catch (const PgUnavailable&) {
        // A connection that died while the machine waited for a key is found dead only now:
        // nothing of this call was sent yet, so it starts again on a new one.
        if (pq.PQstatus(bank.connection) == CONNECTION_OK) throw;
        EnsureConnected();
        Exec("BEGIN");
    }
    rows->open = true;
}

PgCall::~PgCall() {
    if (rows->open) {
        // Nothing was changed that must stay; a failure here is the next call's to see.
        pq.PQclear(pq.PQexec(bank.connection, "ROLLBACK"));
    }
    // The PIN a record holds is the one typed, when it matched.
    for (Customer* c = rows->head; c != nullptr; c = c->next) WipeSecret(c->PIN);
    records_FreeList(rows->head);
}

namespace {

constexpr const char kCustomerColumns[] =
    "id, card_number, pin_length, pin_attempts_today, withdrawn_today, card_disabled, ";

}  // namespace

Customer* PgCall::LoadCard(const char* cardNumber, const char* typedPIN) {
    const std::string sql =
        std::string("SELECT ") + kCustomerColumns +
        "$2::bytea IS NOT NULL AND pin_hash = sha256(pin_salt || $2::bytea) "
        "FROM abm_customers WHERE card_number = $1 ORDER BY id DESC LIMIT 1 FOR UPDATE";
    std::vector<Param> params = {Bytes(cardNumber), Bytes(typedPIN)};
    auto found = Exec(sql.c_str(), params);
    WipeSecret(params[1].value);
    if (found->rows() == 0) return nullptr;
    const std::vector<Param> id = {Text(found->at(0, 0))};
    auto accountRows =
        Exec("SELECT id, customer_id, account_type, account_number, balance FROM abm_accounts "
             "WHERE customer_id = $1 ORDER BY id FOR UPDATE",
             id);
    auto chequeRows =
        Exec("SELECT h.id, h.account_id, h.days_on_hold, h.amount FROM abm_held_cheques h "
             "JOIN abm_accounts a ON a.id = h.account_id WHERE a.customer_id = $1 "
             "ORDER BY h.id FOR UPDATE OF h",
             id);
    rows->head = rows->Build(*found, *accountRows, *chequeRows, typedPIN, nullptr);
    rows->card = rows->head;
    return rows->card;
}

void PgCall::LoadCustomersAfter() {
    const std::vector<Param> id = {Text(std::to_string(rows->customers[rows->card].id))};
    const std::string sql = std::string("SELECT ") + kCustomerColumns +
                            "false FROM abm_customers WHERE id < $1 ORDER BY id";
    auto found = Exec(sql.c_str(), id);
    auto accountRows =
        Exec("SELECT id, customer_id, account_type, account_number, balance FROM abm_accounts "
             "WHERE customer_id < $1 ORDER BY id",
             id);
    auto chequeRows =
        Exec("SELECT h.id, h.account_id, h.days_on_hold, h.amount FROM abm_held_cheques h "
             "JOIN abm_accounts a ON a.id = h.account_id WHERE a.customer_id < $1 ORDER BY h.id",
             id);
    rows->card->next = rows->Build(*found, *accountRows, *chequeRows, nullptr, nullptr);
}

Customer* PgCall::LoadAll(bool lock) {
    if (lock) {
        Exec("LOCK TABLE abm_customers, abm_accounts, abm_held_cheques IN EXCLUSIVE MODE");
    } else {
        Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    }
    const std::string sql =
        std::string("SELECT ") + kCustomerColumns + "false FROM abm_customers ORDER BY id";
    auto found = Exec(sql.c_str());
    auto accountRows =
        Exec("SELECT id, customer_id, account_type, account_number, balance FROM abm_accounts "
             "ORDER BY id");
    auto chequeRows =
        Exec("SELECT id, account_id, days_on_hold, amount FROM abm_held_cheques ORDER BY id");
    rows->head = rows->Build(*found, *accountRows, *chequeRows, nullptr, nullptr);
    return rows->head;
}

void PgCall::Moved(const Customer& customer, const Account& account, LedgerKind kind,
                   double amount) {
    rows->ledger.push_back({&customer, &account, kind, amount});
}

int32_t PgCall::LockCash() {
    auto held = Exec("SELECT cash_level FROM abm_machines WHERE name = $1 FOR UPDATE",
                     {Text(bank.machine)});
    if (held->rows() != 1) Lost("the machine " + files_Quote(bank.machine) + " is not in the bank");
    return static_cast<int32_t>(held->integer(0, 0));
}

void PgCall::KeepCash(int32_t level, uint8_t low) {
    rows->cash = std::make_pair(level, low);
}

bool PgCall::committedInDoubt() const {
    return rows->committedInDoubt;
}

void PgCall::Commit() {
    Rows& r = *rows;
    Array customerIds, attempts, withdrawn, disabled;
    Array accountIds, balances;
    Array chequeIds, days;
    Array newAccounts, newDays, newAmounts;
    Array goneIds;
    std::unordered_set<const HeldCheque*> seen;
    for (const Customer* c = r.head; c != nullptr; c = c->next) {
        const auto& was = r.customers.at(c);
        if (c->PINAttemptsToday != was.attempts || !SameBits(c->WithdrawnToday, was.withdrawn) ||
            c->cardDisabled != was.disabled) {
            customerIds.Add(std::to_string(was.id));
            attempts.Add(std::to_string(c->PINAttemptsToday));
            withdrawn.Add(Number(c->WithdrawnToday));
            disabled.Add(std::to_string(c->cardDisabled));
        }
        for (const Account* a = c->accounts; a != nullptr; a = a->next) {
            const auto& account = r.accounts.at(a);
            if (!SameBits(a->balance, account.balance)) {
                accountIds.Add(std::to_string(account.id));
                balances.Add(Number(a->balance));
            }
            // Cheques put on hold in this call head the list: stored oldest first, so that
            // their ids too grow toward the head.
            std::vector<const HeldCheque*> added;
            for (const HeldCheque* h = a->heldCheques; h != nullptr; h = h->next) {
                const auto known = r.cheques.find(h);
                if (known == r.cheques.end()) {
                    added.push_back(h);
                    continue;
                }
                seen.insert(h);
                if (h->daysOnHold != known->second.days) {
                    chequeIds.Add(std::to_string(known->second.id));
                    days.Add(std::to_string(h->daysOnHold));
                }
            }
            for (auto h = added.rbegin(); h != added.rend(); ++h) {
                newAccounts.Add(std::to_string(account.id));
                newDays.Add(std::to_string((*h)->daysOnHold));
                newAmounts.Add(Number((*h)->amount));
            }
        }
    }
    // A cheque that left the records cleared into its balance, in list order (newest first).
    std::vector<Rows::LedgerRow> ledger;
    for (auto h = r.chequesRead.rbegin(); h != r.chequesRead.rend(); ++h) {
        if (seen.count(*h) != 0) continue;
        const auto& cheque = r.cheques.at(*h);
        goneIds.Add(std::to_string(cheque.id));
        ledger.push_back({r.accounts.at(cheque.account).owner, cheque.account, LedgerKind::Cleared,
                          cheque.amount});
    }
    ledger.insert(ledger.begin(), r.ledger.begin(), r.ledger.end());
    if (customerIds.count() > 0) {
        Exec("UPDATE abm_customers c SET pin_attempts_today = v.p, withdrawn_today = v.w, "
             "card_disabled = v.d FROM unnest($1::bigint[], $2::smallint[], "
             "$3::double precision[], $4::smallint[]) AS v(id, p, w, d) WHERE c.id = v.id",
             {customerIds.Done(), attempts.Done(), withdrawn.Done(), disabled.Done()});
    }
    if (accountIds.count() > 0) {
        Exec("UPDATE abm_accounts a SET balance = v.b FROM unnest($1::bigint[], "
             "$2::double precision[]) AS v(id, b) WHERE a.id = v.id",
             {accountIds.Done(), balances.Done()});
    }
    if (chequeIds.count() > 0) {
        Exec("UPDATE abm_held_cheques h SET days_on_hold = v.d FROM unnest($1::bigint[], "
             "$2::smallint[]) AS v(id, d) WHERE h.id = v.id",
             {chequeIds.Done(), days.Done()});
    }
    if (goneIds.count() > 0) {
        Exec("DELETE FROM abm_held_cheques WHERE id = ANY($1::bigint[])", {goneIds.Done()});
    }
    if (newAccounts.count() > 0) {
        Exec("INSERT INTO abm_held_cheques (account_id, days_on_hold, amount) "
             "SELECT a, d, m FROM unnest($1::bigint[], $2::smallint[], $3::double precision[]) "
             "WITH ORDINALITY AS v(a, d, m, n) ORDER BY n",
             {newAccounts.Done(), newDays.Done(), newAmounts.Done()});
    }
    std::string firstId;
    if (!ledger.empty()) {
        Array ids, cards, accounts, kinds, amounts;
        for (const Rows::LedgerRow& row : ledger) {
            const std::string id = NewUuid();
            if (firstId.empty()) firstId = id;
            ids.Add(id);
            cards.AddBytes(journal_MaskNumber(row.customer->cardNumber));
            accounts.Add(std::to_string(r.accounts.at(row.account).id));
            kinds.Add(KindName(row.kind));
            amounts.Add(Number(row.amount));
        }
        Exec("INSERT INTO abm_ledger (id, machine, card, account_id, kind, amount) "
             "SELECT v.id, $1, v.card, v.account, v.kind, v.amount FROM unnest($2::uuid[], "
             "$3::bytea[], $4::bigint[], $5::text[], $6::double precision[]) "
             "WITH ORDINALITY AS v(id, card, account, kind, amount, n) ORDER BY n",
             {Text(bank.machine), ids.Done(), cards.Done(), accounts.Done(), kinds.Done(),
              amounts.Done()});
    }
    if (r.cash) {
        Exec("UPDATE abm_machines SET cash_level = $2, cash_low = $3 WHERE name = $1",
             {Text(bank.machine), Text(std::to_string(r.cash->first)),
              Text(std::to_string(r.cash->second))});
    }
    Result committed(Run("COMMIT", {}));
    r.open = false;
    if (Succeeded(committed.get())) return;
    // An answer to the commit that is an error: the server rolled the transaction back.
    const std::string why = Why(committed.get());
    if (pq.PQstatus(bank.connection) == CONNECTION_OK) Lost(why);
    // No answer: the commit went with the connection. Its ledger row tells, once back.
    if (firstId.empty())
        throw PgUnavailable("the bank " + files_Quote(bank.shown) + " failed: " + why, true);
    try {
        EnsureConnected();
    } catch (const PgUnavailable& again) {
        throw PgUnavailable(again.what(), true);
    }
    auto found = Exec("SELECT count(*) FROM abm_ledger WHERE id = $1::uuid", {Text(firstId)});
    if (std::strcmp(found->at(0, 0), "0") == 0) Lost(why + " (not committed)");
    r.committedInDoubt = true;
}
