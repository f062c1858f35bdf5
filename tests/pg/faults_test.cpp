// The real binary on a bank in PostgreSQL whose server fails under it: a backend ended while its
// commit waits for a standby (the commit stands: the machine pays and says so) or while its call
// waits on a lock (nothing changes: the call's error screen, and the customer goes on), a
// statement that runs out of time, the server restarted between two screens of a visit or
// stopped during a call, and machines killed at random moments, several at once. Each time
// nothing is lost or paid twice: every account adds up with its ledger, each machine's kept
// cash is its start less what it paid, and its journal has a line for every receipt it showed.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bank_run.h"
#include "support/bank_sums.h"
#include "support/frame_text.h"
#include "support/harness.h"
#include "support/launcher.h"
#include "support/pg_server.h"
#include "support/read_file.h"
#include "support/read_output.h"

namespace fs = std::filesystem;

namespace {

using namespace bank_run;
using frame_text::FramedMessage;
using frame_text::FramedReceipt;
using frame_text::Header;

// One card, whose menus list 1 - Chequing 246800000001 ($500.00) and 2 - Savings 246800000002
// ($1200.00, and a cheque of $75.25 on hold for 3 days).
constexpr char kBank[] = "AddCustomer 24681357 1357\n"
                         "AddAccount 24681357 1 246800000002\n"
                         "AddAccount 24681357 0 246800000001\n"
                         "AddCash 24681357 246800000002 1200.00\n"
                         "AddCash 24681357 246800000001 500.00\n"
                         "AddCheque 24681357 246800000002 75.25\n";

// The card swiped and its PIN typed: the customer menu.
constexpr char kSwipe[] = "s24681357e1357e";

// The row of the card, for a session that locks it.
constexpr char kLockTheCard[] =
    "SELECT 1 FROM abm_customers WHERE card_number = convert_to('24681357', 'UTF8') FOR UPDATE;";

// Writes `text` to the pipe `fd`; false when it could not, the reader having gone (EPIPE, not a
// SIGPIPE that would end the test program without its server stopped).
bool Send(int fd, const std::string& text) {
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EPIPE) {
        const struct timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);  // the signal it raised, taken back
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written == static_cast<ssize_t>(text.size());
}

// A machine whose keys come as the test types them; what it shows is read back from its .out.
class Visit {
public:
    Visit(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys)
        : dir_(Fresh(dir)),
          abm_(Machine(dir, args, launcher::Stream::Fd(launcher::KeysOnAPipe(keys, &keys_)))) {}
    ~Visit() {
        if (keys_ >= 0) close(keys_);
    }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;

    std::string out() const { return ReadFile(dir_ / ".out"); }
    std::string err() const { return ReadFile(dir_ / ".err"); }

    // True once `text` stands `times` times in what it showed, within kPatience.
    bool Shows(const std::string& text, size_t times = 1) {
        return abm_.WaitUntil([&] { return Occurrences(out(), text) >= times; });
    }

    bool Type(const std::string& keys) const { return Send(keys_, keys); }

    // The last keys, then no more: true when the machine then ended by itself with status 0.
    bool EndWith(const std::string& keys) {
        const bool typed = Type(keys);
        close(keys_);
        keys_ = -1;
        return typed && abm_.Finish() && abm_.status() == 0;
    }

private:
    // The folder, without a run's output before this one's, which the first looks would read.
    static fs::path Fresh(const fs::path& dir) {
        std::error_code ignored;
        for (const char* file : {".out", ".err"}) fs::remove(dir / file, ignored);
        return dir;
    }

    fs::path dir_;
    int keys_ = -1;
    launcher::Process abm_;
};

// A psql session of its own that runs `sql` in a transaction it keeps open, holding what that
// locks until Release() or the end of its scope.
class Holder {
public:
    Holder(const pg::Server& server, const std::string& db, const fs::path& dir,
           const std::string& sql)
        : dir_(dir) {
        // Not the file of a session before this one, which the first looks would read.
        std::error_code ignored;
        fs::remove(dir / ".holder", ignored);
        launcher::Options options;
        options.program = (server.binDir() / "psql").string();
        options.args = {"-X",
                        "-w",
                        "-A",
                        "-t",
                        "-q",
                        "-v",
                        "ON_ERROR_STOP=1",
                        "-d",
                        server.ConnInfo(db) + " application_name=abm-holder"};
        options.dir = dir;
        options.in = launcher::Stream::Fd(
            launcher::KeysOnAPipe("BEGIN;\n" + sql + "\n\\echo abm-holder-holds\n", &input_));
        options.out = launcher::Stream::Writing(".holder");
        options.err = launcher::Stream::Writing(".holder.err");
        options.env = pg::CleanEnvironment();
        psql_ = std::make_unique<launcher::Process>(options);
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // True once it holds its locks; false when psql ended first (its errors() say why).
    bool Holds() {
        return psql_->WaitUntil([&] {
            return ReadFile(dir_ / ".holder").find("abm-holder-holds\n") != std::string::npos;
        });
    }
    std::string errors() const { return ReadFile(dir_ / ".holder.err"); }

    // Rolls its transaction back and ends psql.
    void Release() {
        if (input_ < 0) return;
        static_cast<void>(Send(input_, "ROLLBACK;\n"));
        close(input_);
        input_ = -1;
        psql_->Finish();
    }

private:
    fs::path dir_;
    int input_ = -1;
    std::unique_ptr<launcher::Process> psql_;
};

// `sql`, which undoes a change of the server's settings, run as the superuser on the database
// postgres at the end of the scope, however the test ends: other tests may share the server.
class Restore {
public:
    Restore(const pg::Server& server, std::string sql) : server_(server), sql_(std::move(sql)) {}
    ~Restore() { static_cast<void>(Now()); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

    // Undoes it now (once): "" or psql's reason.
    std::string Now() {
        if (done_) return "";
        done_ = true;
        const pg::Answer undone = server_.Query("postgres", sql_);
        return undone.ok() ? "" : undone.errors;
    }

private:
    const pg::Server& server_;
    std::string sql_;
    bool done_ = false;
};

// The process id of the backend whose application_name is `application` and whose row of
// pg_stat_activity meets `condition` right now, or "".
std::string BackendNow(const pg::Server& server, const std::string& application,
                       const std::string& condition) {
    const pg::Answer found = server.Query(
        "postgres",
        "SELECT pid FROM pg_stat_activity WHERE application_name = :'app' AND " + condition + ";",
        {{"app", application}});
    std::string pid = found.ok() ? found.rows : "";
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid.find('\n') == std::string::npos ? pid : "";
}

// The same once it is so, within kPatience; "" when it never was.
std::string BackendOf(const pg::Server& server, const std::string& application,
                      const std::string& condition) {
    std::string pid;
    WaitUntil([&] {
        pid = BackendNow(server, application, condition);
        return !pid.empty();
    });
    return pid;
}

// Ends the backend `pid` and waits until it has gone; true when it was there to end.
bool Terminate(const pg::Server& server, const std::string& pid) {
    const pg::Answer ended = server.Query(
        "postgres", "SELECT pg_terminate_backend(:pid, :timeout);",
        {{"pid", pid},
         {"timeout",
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count())}});
    return ended.ok() && ended.rows == "t\n";
}

// From its making until Lift(), every commit that asks for a standby (synchronous_commit on)
// waits for one that never comes: durable here already, its answer held back. The wait begins
// once the server has read the setting, which InForce() waits for.
class CommitsWaitForAStandby {
public:
    explicit CommitsWaitForAStandby(const pg::Server& server)
        : server_(server),
          restore_(server,
                   "ALTER SYSTEM RESET synchronous_standby_names; SELECT pg_reload_conf();") {
        const pg::Answer set = server.Query(
            "postgres",
            "CREATE TABLE IF NOT EXISTS abm_commit_probe (n integer);"
            "ALTER SYSTEM SET synchronous_standby_names = 'nobody'; SELECT pg_reload_conf();");
        why_ = set.ok() ? "" : set.errors;
    }

    // True once a commit of a probe of its own was seen waiting (it is then let go: it stands).
    bool InForce() {
        if (!why_.empty()) return false;
        const bool seen = WaitUntil([&] {
            launcher::Options options;
            options.program = (server_.binDir() / "psql").string();
            options.args = {"-X", "-w", "-q", "-d",
                            server_.ConnInfo("postgres") + " application_name=abm-probe"};
            options.in = launcher::Stream::Keys(
                "SET synchronous_commit = on;\nINSERT INTO abm_commit_probe VALUES (1);\n");
            options.out = launcher::Stream::Null();
            options.err = launcher::Stream::Null();
            options.env = pg::CleanEnvironment();
            launcher::Process probe(options);
            std::string pid;
            // It either ends (the setting has not reached the server's every part yet) or waits.
            const bool waiting = probe.WaitUntil([&] {
                pid = BackendNow(server_, "abm-probe", "wait_event = 'SyncRep'");
                return !pid.empty();
            });
            if (waiting) {
                server_.Query("postgres", "SELECT pg_cancel_backend(:pid);", {{"pid", pid}});
                probe.Finish();
            }
            return waiting;
        });
        if (!seen) why_ = "no commit was seen waiting for the standby";
        return seen;
    }

    std::string Lift() { return restore_.Now(); }
    const std::string& why() const { return why_; }

private:
    const pg::Server& server_;
    Restore restore_;
    std::string why_;
};

// Everything a call may change: each card's counters, each balance, each cheque on hold, each
// machine's cash, and the number of ledger rows.
std::string BankState(const pg::Server& server, const std::string& db) {
    return One(server, db,
               "SET extra_float_digits = 3;"
               "SELECT id, pin_attempts_today, withdrawn_today, card_disabled FROM abm_customers "
               "ORDER BY id;"
               "SELECT id, balance FROM abm_accounts ORDER BY id;"
               "SELECT id, days_on_hold, amount FROM abm_held_cheques ORDER BY id;"
               "SELECT name, cash_level, cash_low FROM abm_machines ORDER BY name;"
               "SELECT count(*) FROM abm_ledger;");
}

// The journal's lines for the bank's failures of the call `call`, with the outcome `outcome`.
size_t BankEvents(const std::string& journal, const std::string& call, const std::string& outcome) {
    return Occurrences(journal, R"("event":"bank","call":")" + call + R"(","outcome":")" + outcome +
                                    R"(","reason":")");
}

class ServerFaults : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(folder.path(), fs::path()); }
    fs::path dir() const { return folder.path(); }

    // A database of the test's with kBank stored in it by the machine lobby.
    static std::string Stored(const pg::Database& db, const fs::path& dir) {
        if (!db.reason().empty()) return db.reason();
        const Ran stored = RunAbm(
            dir, {"--bank", db.ConnInfo(), "--machine", "lobby", "-d", "mydatabase.txt"}, "c");
        return stored.status == 0 ? "" : "the bank file was not stored: " + stored.err;
    }

    WorkFolder folder{"abm-faults", kBank};
};

const std::string kWithdrawReceipt = FramedReceipt("Withdraw Receipt:\n"
                                                   "Withdrew $     60.00\n"
                                                   "from account: 246800000001\n"
                                                   "Ending Balances for account: 246800000001\n"
                                                   "Total Balance:     $    440.00\n"
                                                   "Available Balance: $    440.00\n");

// A backend ended while its withdrawal's commit waits for the standby: the commit is durable
// and only its answer is lost. The machine, reconnected, finds its ledger row: it pays, shows
// the receipt and keeps the cash it paid out, and the journal says the answer was lost.
TEST_F(ServerFaults, ACommitWhoseAnswerWasLostIsPaidAndReceipted) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "faults_commit_in_doubt");
    ASSERT_EQ(Stored(db, dir()), "");
    // This bank's sessions ask for the standby; those of other databases never do.
    ASSERT_TRUE(server
                    .Query("postgres", "ALTER DATABASE :\"db\" SET synchronous_commit = on;",
                           {{"db", db.name()}})
                    .ok());
    Visit visit(dir(), {"--bank", db.ConnInfo(), "--machine", "lobby", "--journal", "journal"},
                std::string(kSwipe) + "w1");
    ASSERT_TRUE(visit.Shows("Enter amount you want to withdraw:")) << visit.err();
    CommitsWaitForAStandby standby(server);
    ASSERT_TRUE(standby.InForce()) << standby.why();

    ASSERT_TRUE(visit.Type("6000e"));
    const std::string pid = BackendOf(server, "abm lobby", "wait_event = 'SyncRep'");
    ASSERT_NE(pid, "") << visit.out();
    ASSERT_TRUE(Terminate(server, pid));
    ASSERT_EQ(standby.Lift(), "");
    ASSERT_TRUE(visit.Shows("Withdraw Receipt:")) << visit.err();
    // The receipt's key, back to the main menu, and the operator's view of the cash.
    ASSERT_TRUE(visit.EndWith("ccc"
                              "kvccc"))
        << visit.err();

    const std::string out = visit.out();
    EXPECT_NE(out.find(kWithdrawReceipt), std::string::npos) << out;
    EXPECT_EQ(Occurrences(out, "Error"), 0u) << out;
    EXPECT_NE(out.find(FramedMessage("Cash in ABM: $  19940.00\n")), std::string::npos);
    EXPECT_EQ(visit.err(), "");
    const std::string journal = ReadFile(dir() / "journal");
    EXPECT_EQ(Occurrences(journal, R"("event":"bank")"), 1u) << journal;
    EXPECT_EQ(Occurrences(journal, R"("event":"bank","call":"withdraw",)"
                                   R"("outcome":"done, its answer lost",)"
                                   R"("reason":"the connection went with the commit; )"
                                   R"(its ledger row is in the bank"})"),
              1u)
        << journal;
    EXPECT_EQ(Occurrences(journal, R"("event":"withdrawal")"), 1u) << journal;
    EXPECT_EQ(Occurrences(journal, R"("amount_cents":6000,"cash_level":19940})"), 1u) << journal;

    EXPECT_EQ(One(server, db.name(), "SELECT machine, kind, amount FROM abm_ledger;"),
              "lobby|withdrawal|-60\n");
    EXPECT_EQ(One(server, db.name(), "SELECT name, cash_level, cash_low FROM abm_machines;"),
              "lobby|19940|0\n");
    EXPECT_EQ(One(server, db.name(), "SELECT withdrawn_today FROM abm_customers;"), "60\n");
    EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
}

// A withdrawal waiting on the machine's cash row, which another session holds, when its backend
// goes: ended alone, or with the whole server stopped (and started again). Nothing was
// committed: the error line and the selection again, no cash paid, the bank as it was; once the
// row is free the customer withdraws, with the receipt and the cash it paid.
TEST_F(ServerFaults, ACallWhoseBackendGoesBeforeItsCommitChangesNothingAndTheVisitGoesOn) {
    PG_SERVER_OR_SKIP(server);
    struct Case {
        const char* name;
        // Ends the waiting backend `pid`; "" once the server is up again, or why not.
        std::function<std::string(const std::string& pid)> fault;
    };
    const std::vector<Case> cases = {
        {"its backend ended",
         [&](const std::string& pid) {
             return Terminate(server, pid) ? "" : "no backend " + pid + " to end";
         }},
        {"the server stopped and started",
         [&](const std::string&) {
             const std::string stopped = server.Stop();
             const std::string started = server.Start();
             return stopped + started;
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        pg::Database db(server, "faults_lock_wait_" + std::to_string(i));
        ASSERT_EQ(Stored(db, dir()), "");
        const std::string journalName = "journal" + std::to_string(i);
        Visit visit(dir(),
                    {"--bank", db.ConnInfo(), "--machine", "lobby", "--journal", journalName},
                    std::string(kSwipe) + "w1");
        ASSERT_TRUE(visit.Shows("Enter amount you want to withdraw:")) << visit.err();
        Holder holder(server, db.name(), dir(),
                      "SELECT cash_level FROM abm_machines WHERE name = 'lobby' FOR UPDATE;");
        ASSERT_TRUE(holder.Holds()) << holder.errors();
        const std::string before = BankState(server, db.name());

        ASSERT_TRUE(visit.Type("6000e"));
        const std::string pid = BackendOf(server, "abm lobby", "wait_event_type = 'Lock'");
        ASSERT_NE(pid, "") << visit.out();
        ASSERT_EQ(c.fault(pid), "");
        const std::string error = "Error withdrawing - aborting transaction.\n" + Header() +
                                  "Select Account to Withdraw from\n\n";
        ASSERT_TRUE(visit.Shows(error)) << visit.out() << visit.err();
        EXPECT_EQ(Occurrences(visit.out(), "Withdraw Receipt:"), 0u);
        EXPECT_EQ(BankState(server, db.name()), before);

        holder.Release();
        ASSERT_TRUE(visit.Type("16000e"));
        ASSERT_TRUE(visit.Shows("Withdraw Receipt:")) << visit.err();
        ASSERT_TRUE(visit.EndWith("ccc"
                                  "kvccc"))
            << visit.err();
        const std::string out = visit.out();
        EXPECT_EQ(Occurrences(out, error), 1u);
        EXPECT_EQ(Occurrences(out, kWithdrawReceipt), 1u) << out;
        EXPECT_NE(out.find(FramedMessage("Cash in ABM: $  19940.00\n")), std::string::npos);
        EXPECT_EQ(visit.err(), "");
        const std::string journal = ReadFile(dir() / journalName);
        EXPECT_EQ(Occurrences(journal, R"("event":"bank")"), 1u) << journal;
        EXPECT_EQ(Occurrences(journal, R"("event":"bank","call":"withdraw","outcome":"not done",)"
                                       R"("reason":"the bank ')" +
                                           db.ConnInfo() +
                                           "' failed: terminating connection due to "
                                           "administrator command"),
                  1u)
            << journal;
        EXPECT_EQ(Occurrences(journal, R"("event":"withdrawal")"), 1u) << journal;
        EXPECT_EQ(One(server, db.name(), "SELECT machine, kind, amount FROM abm_ledger;"),
                  "lobby|withdrawal|-60\n");
        EXPECT_EQ(One(server, db.name(), "SELECT name, cash_level FROM abm_machines;"),
                  "lobby|19940\n");
        EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
    }
}

// Each kind of call, kept waiting by another session's lock past the bank's statement timeout:
// its own error screen, the bank as it was, the journal's line for the call not done; once the
// lock is let go, the same keys again do what they say.
TEST_F(ServerFaults, ACallThatRunsOutOfTimeShowsItsErrorAndChangesNothing) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "faults_statement_timeout");
    ASSERT_EQ(Stored(db, dir()), "");
    Restore timeout(server, "ALTER DATABASE \"" + db.name() + "\" RESET statement_timeout;");
    ASSERT_TRUE(server
                    .Query("postgres", "ALTER DATABASE :\"db\" SET statement_timeout = '1s';",
                           {{"db", db.name()}})
                    .ok());
    // Every call that moves money writes its ledger rows last: it waits there with its other
    // changes made.
    const std::string lockTheLedger = "LOCK TABLE abm_ledger IN SHARE MODE;";
    struct Case {
        const char* name;
        std::string keys;  // up to the screen whose next keys make the call
        std::string screen;
        std::string lock;
        std::string faultKeys;
        std::vector<std::string> calls;  // as the journal names them, in order
        std::string error;               // what the machine shows then
        std::string next;                // the screen after it (after a key, on a framed one)
        std::string retryKeys;
        std::string done;  // what it shows once the call goes through
        std::string endKeys;
    };
    const std::string customerMenu = Header() + "ABM User Interface\n";
    const std::string mainMenu = Header() + "ABM simulation\n";
    const std::vector<Case> cases = {
        {"a cash deposit",
         std::string(kSwipe) + "d1",
         "Enter amount you are depositing:",
         lockTheLedger,
         "2550e",
         {"deposit"},
         "Error depositing - aborting transaction.\n",
         Header() + "Select Account to Deposit to\n",
         "12550e",
         "Deposit Receipt:\nDeposited $     25.50\nto account: 246800000001\n",
         "cccc"},
        {"a cheque",
         std::string(kSwipe) + "k2",
         "Enter amount you are depositing:",
         lockTheLedger,
         "10000e",
         {"cheque"},
         "Error depositing - aborting transaction.\n",
         Header() + "Select Account to Deposit to\n",
         "210000e",
         "Deposit Receipt:\nDeposited $    100.00\nto account: 246800000002\n",
         "cccc"},
        {"a withdrawal",
         std::string(kSwipe) + "w1",
         "Enter amount you want to withdraw:",
         lockTheLedger,
         "6000e",
         {"withdraw"},
         "Error withdrawing - aborting transaction.\n",
         Header() + "Select Account to Withdraw from\n",
         "16000e",
         "Withdraw Receipt:\nWithdrew $     60.00\nfrom account: 246800000001\n",
         "cccc"},
        {"a transfer",
         std::string(kSwipe) + "t21",
         "Enter amount you want to transfer:",
         lockTheLedger,
         "20000e",
         {"transfer"},
         "Error withdrawing - aborting transaction.\n",
         customerMenu,
         "t2120000e",
         "Transfer Receipt:\nTransferred $    200.00\nFrom account: 246800000002\n",
         "ccc"},
        {"the withdrawal screen's check",
         std::string(kSwipe) + "w1",
         "Enter amount you want to withdraw:",
         kLockTheCard,
         "6000e",
         {"withdrawn today"},
         FramedMessage("Error retrieving withdraw limit remaining\n"),
         customerMenu,
         "cw16000e",
         "Withdraw Receipt:\nWithdrew $     60.00\n",
         "cccc"},
        {"a balance",
         std::string(kSwipe) + "b",
         "Select Account to Balance Inquery",
         kLockTheCard,
         "1",
         {"balances"},
         FramedMessage("Error retrieving account Balance\n"),
         Header() + "Select Account to Balance Inquery\n",
         "c1",
         "Balance Inquiry:\nof account: 246800000001\n",
         "cccc"},
        {"a card's PIN",
         "s24681357e1357",
         "PIN#: ****",
         kLockTheCard,
         "e",
         {"PIN attempts", "card"},
         FramedMessage("Other error\n"),
         mainMenu,
         "c" + std::string(kSwipe),
         "ABM User Interface\n",
         "cc"},
        {"the end of day",
         "",
         "ABM simulation",
         kLockTheCard,
         "i",
         {"day"},
         FramedMessage("Error: Day not incremented\n"),
         mainMenu,
         "ci",
         "Day Successfully incremented\n",
         "cc"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string journalName = "journal" + std::to_string(i);
        Visit visit(dir(),
                    {"--bank", db.ConnInfo(), "--machine", "lobby", "--journal", journalName},
                    c.keys);
        ASSERT_TRUE(visit.Shows(c.screen)) << visit.err();
        Holder holder(server, db.name(), dir(), c.lock);
        ASSERT_TRUE(holder.Holds()) << holder.errors();
        const std::string before = BankState(server, db.name());
        const size_t doneBefore = Occurrences(visit.out(), c.done);

        ASSERT_TRUE(visit.Type(c.faultKeys));
        ASSERT_TRUE(visit.Shows(c.error)) << visit.out() << visit.err();
        EXPECT_EQ(BankState(server, db.name()), before);
        EXPECT_EQ(Occurrences(visit.out(), c.done), doneBefore);
        holder.Release();
        ASSERT_TRUE(visit.Type(c.retryKeys));
        ASSERT_TRUE(visit.Shows(c.done, doneBefore + 1)) << visit.out() << visit.err();
        ASSERT_TRUE(visit.EndWith(c.endKeys)) << visit.err();

        EXPECT_EQ(Occurrences(visit.out(), c.error), 1u);
        EXPECT_EQ(Occurrences(visit.out(), c.error + c.next), 1u);
        EXPECT_EQ(visit.err(), "");
        const std::string journal = ReadFile(dir() / journalName);
        EXPECT_EQ(Occurrences(journal, R"("event":"bank")"), c.calls.size()) << journal;
        for (const std::string& call : c.calls) {
            EXPECT_EQ(BankEvents(journal, call, "not done"), 1u) << call << "\n" << journal;
        }
        EXPECT_EQ(Occurrences(journal, "' failed: canceling statement due to statement timeout\""),
                  c.calls.size())
            << journal;
        EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
    }
    // What went through, once each.
    EXPECT_EQ(One(server, db.name(),
                  "SELECT machine, kind, amount FROM abm_ledger WHERE kind <> 'cleared' ORDER BY "
                  "seq;"),
              "lobby|deposit|25.5\n"
              "lobby|cheque|100\n"
              "lobby|withdrawal|-60\n"
              "lobby|transfer|-200\n"
              "lobby|transfer|200\n"
              "lobby|withdrawal|-60\n");
    EXPECT_EQ(One(server, db.name(), "SELECT cash_level FROM abm_machines;"), "19880\n");
}

// The server restarted between every two screens of a visit that does everything once: each
// call finds its connection gone and makes it again before it begins, so the visit shows what
// it shows on a server that stayed up, screen for screen, the journal has no failure, and the
// bank ends as that one does, the operator's restock kept too.
TEST_F(ServerFaults, AServerRestartedBetweenScreensIsNotSeen) {
    PG_SERVER_OR_SKIP(server);
    struct Step {
        const char* keys;
        const char* shows;  // the screen it comes to, and how many times that has been shown
        size_t times;
    };
    const std::vector<Step> steps = {
        {"s24681357e", "Enter PIN number", 1},
        {"1357e", "ABM User Interface", 1},
        {"b", "Select Account to Balance Inquery", 1},
        {"1", "Balance Inquiry:", 1},
        {"ccd", "Select Account to Deposit to", 1},
        {"12550e", "Deposit Receipt:", 1},
        {"cck210000e", "Deposit Receipt:", 2},
        {"ccw", "Select Account to Withdraw from", 1},
        {"16000e", "Withdraw Receipt:", 1},
        {"cct21", "Enter amount you want to transfer:", 1},
        {"20000e", "Transfer Receipt:", 1},
        {"cc", "ABM simulation", 2},
        {"i", "Day Successfully incremented", 1},
        {"cke", "Enter ABM Cash Level:", 1},
        {"1500000e", "ABM Operator Interface", 2},
        {"v", "Cash in ABM:", 1},
    };
    const std::string endKeys = "ccc";
    std::string keys;
    for (const Step& step : steps) keys += step.keys;

    pg::Database steady(server, "faults_restart_steady");
    ASSERT_EQ(Stored(steady, dir()), "");
    const Ran unbroken =
        RunAbm(dir(), {"--bank", steady.ConnInfo(), "--machine", "lobby"}, keys + endKeys);
    ASSERT_EQ(unbroken.status, 0) << unbroken.err;

    pg::Database db(server, "faults_restart");
    ASSERT_EQ(Stored(db, dir()), "");
    Visit visit(dir(), {"--bank", db.ConnInfo(), "--machine", "lobby", "--journal", "journal"}, "");
    ASSERT_TRUE(visit.Shows("ABM simulation")) << visit.err();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        ASSERT_EQ(server.Restart(), "");
        ASSERT_TRUE(visit.Type(step.keys));
        ASSERT_TRUE(visit.Shows(step.shows, step.times)) << visit.out() << visit.err();
    }
    ASSERT_EQ(server.Restart(), "");
    ASSERT_TRUE(visit.EndWith(endKeys)) << visit.err();

    // The start's dump is of the same records: the whole output is the same.
    EXPECT_EQ(visit.out(), unbroken.out);
    EXPECT_EQ(visit.err(), "");
    const std::string journal = ReadFile(dir() / "journal");
    EXPECT_EQ(Occurrences(journal, R"("event":"bank")"), 0u) << journal;
    EXPECT_EQ(BankState(server, db.name()), BankState(server, steady.name()));
    EXPECT_EQ(One(server, db.name(), "SELECT name, cash_level, cash_low FROM abm_machines;"),
              "lobby|15000|0\n");
    const char* ledger = "SELECT machine, kind, amount FROM abm_ledger ORDER BY seq;";
    EXPECT_EQ(One(server, db.name(), ledger), One(server, steady.name(), ledger));
    EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
}

// Four machines, one card each, started at the same moment and each killed (SIGKILL) at a moment
// of its own in a visit of withdrawals, deposits and transfers, round after round. After each
// round every account adds up with its ledger; each card's day total is its round's debits; each
// machine showed a receipt only for what its journal holds, and its journal holds only what the
// ledger holds, less at most the one call in flight; each machine's kept cash is its start less
// the cash its ledger rows paid, and a machine started again under its name shows that cash.
TEST_F(ServerFaults, MachinesKilledAtRandomMomentsLoseNothingAndPayNothingTwice) {
    PG_SERVER_OR_SKIP(server);
    constexpr int kMachines = 4;
    constexpr int kRounds = 16;
    // Each visit, so many times: $20 out, $10 in twice, $5 across (four receipts).
    constexpr int kTimes = 12;
    constexpr int kReceipts = 4 * kTimes;
    std::string bank;
    for (int m = 0; m < kMachines; ++m) {
        const std::string card = "1357000" + std::to_string(m);
        bank += "AddCustomer " + card + " 2468\n" + "AddAccount " + card + " 1 " + card + "0002\n" +
                "AddAccount " + card + " 0 " + card + "0001\n" + "AddCash " + card + " " + card +
                "0001 100000.00\n" + "AddCash " + card + " " + card + "0002 100000.00\n";
    }
    folder.WriteBank(bank);
    pg::Database db(server, "faults_kills");
    ASSERT_EQ(Stored(db, dir()), "");

    struct Kind {
        const char* receipt;
        const char* event;
        const char* rows;  // the ledger's rows of one call of the kind
    };
    const Kind kinds[] = {
        {"Withdraw Receipt:", R"("event":"withdrawal")", "kind = 'withdrawal'"},
        {"Deposit Receipt:", R"("event":"deposit")", "kind = 'deposit'"},
        {"Transfer Receipt:", R"("event":"transfer")", "kind = 'transfer' AND amount < 0"}};
    std::mt19937 random(20261227);
    // How long the visits of the first round took, which runs them to their end: the later
    // rounds kill each machine at a moment drawn from the first three quarters of that time.
    std::chrono::microseconds visitTime{0};
    int killed = 0;  // machines killed before their visit ended
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The ledger's rows of this round come after this one.
        std::string seq = One(server, db.name(), "SELECT coalesce(max(seq), 0) FROM abm_ledger;");
        ASSERT_TRUE(!seq.empty() && seq.back() == '\n') << seq;
        seq.pop_back();
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        std::vector<std::unique_ptr<launcher::Process>> machines;
        std::vector<std::chrono::microseconds> killAt;  // after the gate opens
        for (int m = 0; m < kMachines; ++m) {
            std::string visit = "s1357000" + std::to_string(m) + "e2468e";
            for (int i = 0; i < kTimes; ++i)
                visit += "w12000ecc"
                         "d11000ecc"
                         "d21000ecc"
                         "t12500ec";
            visit += "cc";
            const std::string name = "m" + std::to_string(m);
            // Not the last round's output, which the first looks would read.
            std::error_code ignored;
            fs::remove(dir() / (".out-" + name), ignored);
            launcher::Options options =
                Machine(dir(),
                        {"--bank", db.ConnInfo(), "--machine", name, "--journal",
                         "journal-" + name + "-" + std::to_string(round)},
                        launcher::Stream::Keys(visit));
            options.out = launcher::Stream::Writing(".out-" + name);
            options.err = launcher::Stream::Writing(".err-" + name);
            options.beforeExec = HeldAtGate(gate);
            machines.push_back(std::make_unique<launcher::Process>(options));
            killAt.push_back(std::chrono::microseconds(
                random() % std::max<int64_t>(visitTime.count() * 3 / 4, 1)));
        }
        close(gate[0]);
        close(gate[1]);  // all go
        const auto opened = Clock::now();
        std::vector<bool> over(kMachines, false);
        std::vector<bool> cut(kMachines, false);
        ASSERT_TRUE(WaitUntil([&] {
            for (int m = 0; m < kMachines; ++m) {
                if (over[m] || machines[m]->Ended()) {
                    if (!over[m] && round == 0) {
                        visitTime = std::max(visitTime,
                                             std::chrono::duration_cast<std::chrono::microseconds>(
                                                 Clock::now() - opened));
                    }
                    over[m] = true;
                    continue;
                }
                if (round == 0) continue;
                // Its moment, to the microsecond when it comes before the next look.
                const auto left = opened + killAt[m] - Clock::now();
                if (left > std::chrono::milliseconds(1)) continue;
                if (left.count() > 0) {
                    usleep(static_cast<useconds_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
                }
                machines[m]->Kill(SIGKILL);
                over[m] = machines[m]->Finish();
                cut[m] = machines[m]->status() == 128 + SIGKILL;
                killed += cut[m] ? 1 : 0;
            }
            return std::find(over.begin(), over.end(), false) == over.end();
        }));
        EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
        // A card's total for the day is what its round's calls debited, each once.
        EXPECT_EQ(One(server, db.name(),
                      "SELECT convert_from(c.card_number, 'UTF8'), c.withdrawn_today, "
                      "coalesce(d.debited, 0) FROM abm_customers c LEFT JOIN (SELECT "
                      "a.customer_id, -sum(l.amount) AS debited FROM abm_ledger l JOIN "
                      "abm_accounts a ON a.id = l.account_id WHERE l.seq > " +
                          seq +
                          " AND l.amount < 0 GROUP BY a.customer_id) d ON d.customer_id = c.id "
                          "WHERE c.withdrawn_today <> coalesce(d.debited, 0);"),
                  "");
        for (int m = 0; m < kMachines; ++m) {
            const std::string name = "m" + std::to_string(m);
            SCOPED_TRACE(name);
            const std::string out = ReadFile(dir() / (".out-" + name));
            const std::string journal =
                ReadFile(dir() / ("journal-" + name + "-" + std::to_string(round)));
            int64_t journalled = 0;
            int64_t committed = 0;
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(kind.receipt);
                const auto shown = static_cast<int64_t>(Occurrences(out, kind.receipt));
                const auto lines = static_cast<int64_t>(Occurrences(journal, kind.event));
                const int64_t rows =
                    std::stoll(One(server, db.name(),
                                   "SELECT count(*) FROM abm_ledger WHERE machine = '" + name +
                                       "' AND seq > " + seq + " AND " + kind.rows + ";"));
                EXPECT_LE(shown, lines);
                EXPECT_LE(lines, rows);
                journalled += lines;
                committed += rows;
            }
            EXPECT_LE(committed - journalled, 1);
            if (!cut[m]) {
                // A visit that ran to its end did all it was given.
                EXPECT_EQ(machines[m]->status(), 0);
                EXPECT_EQ(Occurrences(out, " Receipt:"), static_cast<size_t>(kReceipts));
                EXPECT_EQ(committed, kReceipts);
            }
            EXPECT_EQ(ReadFile(dir() / (".err-" + name)), "");
        }
        // Each machine's kept cash is its start less what its ledger rows paid out...
        EXPECT_EQ(One(server, db.name(),
                      "SELECT m.name, m.cash_level, coalesce(-sum(l.amount), 0) FROM abm_machines "
                      "m LEFT JOIN abm_ledger l ON l.machine = m.name AND l.kind = 'withdrawal' "
                      "GROUP BY m.name, m.cash_level HAVING 20000 - m.cash_level <> "
                      "coalesce(-sum(l.amount), 0);"),
                  "");
        // ... and it shows that cash when it starts again; the first also ends the day.
        for (int m = 0; m < kMachines; ++m) {
            const std::string name = "m" + std::to_string(m);
            SCOPED_TRACE(name);
            const std::string kept =
                One(server, db.name(),
                    "SELECT cash_level FROM abm_machines WHERE name = '" + name + "';");
            char shown[64];
            std::snprintf(shown, sizeof shown, "Cash in ABM: $%10.2f\n",
                          std::strtod(kept.c_str(), nullptr));
            const Ran again = RunAbm(dir(), {"--bank", db.ConnInfo(), "--machine", name},
                                     std::string(m == 0 ? "ic" : "") + "kvccc");
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_NE(again.out.find(FramedMessage(shown)), std::string::npos) << kept;
            if (m == 0) {
                EXPECT_NE(again.out.find(FramedMessage("Day Successfully incremented\n")),
                          std::string::npos);
            }
        }
    }
    // Many visits after the first round were cut short (a busy machine runs some rounds faster
    // than the first, whose time the moments are drawn from), and every machine paid out cash.
    EXPECT_GT(killed, kMachines * (kRounds - 1) / 4);
    EXPECT_EQ(One(server, db.name(), "SELECT count(*) FROM abm_machines WHERE cash_level < 20000;"),
              std::to_string(kMachines) + "\n");
}

}  // namespace
