// The real binary on a bank in PostgreSQL: what a run did is there for the next run (and the
// machine's cash under its name), a machine killed at any moment leaves only what committed and
// a ledger that adds up, a start that cannot use the bank says why before any screen and changes
// nothing, and two machines storing a bank file at once store one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/bank_run.h"
#include "support/bank_sums.h"
#include "support/harness.h"
#include "support/launcher.h"
#include "support/pg_server.h"
#include "support/read_file.h"
#include "support/read_output.h"

namespace fs = std::filesystem;

namespace {

using namespace bank_run;

// Two cards; 24681357 is the head of the list (its AddCustomer comes last), so a wrong PIN on it
// dumps the whole bank.
constexpr char kBank[] = "AddCustomer 97531864 4321\n"
                         "AddAccount 97531864 0 975300000001\n"
                         "AddCash 97531864 975300000001 42.00\n"
                         "AddCustomer 24681357 1357\n"
                         "AddAccount 24681357 1 246800000002\n"
                         "AddAccount 24681357 0 246800000001\n"
                         "AddCash 24681357 246800000002 1200.00\n"
                         "AddCash 24681357 246800000001 500.00\n"
                         "AddCheque 24681357 246800000002 75.25\n";

// A day and a bit at the machine: a visit with a balance, a cash deposit, a cheque, a withdrawal
// of $60 and a transfer of $200; three wrong PINs on the other card, which lock it; end of day;
// a withdrawal of $20 on the new day.
constexpr char kADay[] = "s24681357e1357e"
                         "b1cc"
                         "d12550ecc"
                         "k210000ecc"
                         "w16000ecc"
                         "t2120000ec"
                         "c"
                         "s97531864e0000eq"
                         "s97531864e9999eq"
                         "s97531864e1111eq"
                         "iq"
                         "s24681357e1357ew12000eccc";

// A wrong PIN on the head card: its dump shows every record of the bank as it stands.
constexpr char kShowTheBank[] = "s24681357e0000eq";

// Each failed-PIN line's record address, which changes from run to run, masked.
std::string MaskPointers(std::string out) {
    for (auto at = out.find("customer="); at != std::string::npos;
         at = out.find("customer=", at + 1)) {
        out.replace(at, out.find('\n', at) - at, "customer=<pointer>");
    }
    return out;
}

// From the last failed-PIN line to the end, its address masked.
std::string LastDumpOn(const std::string& out) {
    const auto at = out.rfind("IncrementFailedPIN Card Number: ");
    return at == std::string::npos ? "(no failed PIN)" : MaskPointers(out.substr(at));
}

class BankInPostgres : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(folder.path(), fs::path()); }
    fs::path dir() const { return folder.path(); }
    WorkFolder folder{"abm-bank", kBank};
};

// What the first run did is what the second starts on: the dump after one more wrong PIN is the
// in-memory machine's after the same keys, record for record (balances, the cheques and their
// days, the day's failed PINs and withdrawals, the locked state), and the cash the machine paid
// is kept under its name, apart from another machine's.
TEST_F(BankInPostgres, ASecondRunStartsWhereTheFirstEnded) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "bank_second_run");
    ASSERT_EQ(db.reason(), "");

    const Ran inMemory = RunAbm(dir(), {}, std::string(kADay) + kShowTheBank + "c");
    ASSERT_TRUE(inMemory.ended);
    ASSERT_EQ(inMemory.status, 0) << inMemory.err;

    const std::vector<std::string> onBank = {"--bank", db.ConnInfo()};
    std::vector<std::string> storing = onBank;
    storing.insert(storing.end(), {"-d", "mydatabase.txt"});
    const Ran first = RunAbm(dir(), storing, std::string(kADay) + "c");
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // The same machine: what the bank's run showed, up to its GOODBYE, the in-memory run showed.
    ASSERT_TRUE(first.out.ends_with("GOODBYE\n"));
    EXPECT_TRUE(MaskPointers(inMemory.out)
                    .starts_with(MaskPointers(first.out.substr(0, first.out.size() - 8))));

    const Ran second = RunAbm(dir(), onBank, std::string(kShowTheBank) + "c");
    ASSERT_TRUE(second.ended);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(LastDumpOn(second.out), LastDumpOn(inMemory.out));
    // Its own start-up shows the same records, the PIN failure aside.
    EXPECT_NE(second.out.find("Cheque worth $75.25 on hold for 2 more days."), std::string::npos);
    EXPECT_NE(second.out.find("\tCard __DISABLED__\n"), std::string::npos);

    EXPECT_EQ(One(server, db.name(), "SELECT name, cash_level FROM abm_machines;"), "abm|19920\n");
    const Ran lobby = RunAbm(dir(), {"--bank", db.ConnInfo(), "--machine", "lobby"},
                             "s24681357e1357ew12000eccc"
                             "c");
    ASSERT_EQ(lobby.status, 0) << lobby.err;
    EXPECT_EQ(One(server, db.name(), "SELECT name, cash_level FROM abm_machines ORDER BY name;"),
              "abm|19920\nlobby|19980\n");
    EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
    // One row per movement, each machine's under its name, cards masked as the journal masks
    // them.
    EXPECT_EQ(One(server, db.name(),
                  "SELECT machine, convert_from(card, 'UTF8'), kind, amount FROM abm_ledger "
                  "ORDER BY seq;"),
              "abm|****1357|deposit|25.5\n"
              "abm|****1357|cheque|100\n"
              "abm|****1357|withdrawal|-60\n"
              "abm|****1357|transfer|-200\n"
              "abm|****1357|transfer|200\n"
              "abm|****1357|withdrawal|-20\n"
              "lobby|****1357|withdrawal|-20\n");
}

// No PIN is in the bank: only its salted hash and its length.
TEST_F(BankInPostgres, ThePINsAreKeptOnlyAsSaltedHashes) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "bank_pins");
    ASSERT_EQ(db.reason(), "");
    const Ran stored = RunAbm(dir(), {"--bank", db.ConnInfo(), "-d", "mydatabase.txt"}, "c");
    ASSERT_EQ(stored.status, 0) << stored.err;
    // No column but the hash and the length comes of the PIN, and the hash is a salted one.
    EXPECT_EQ(One(server, db.name(),
                  "SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) FROM "
                  "information_schema.columns WHERE table_name = 'abm_customers';"),
              "id card_number pin_salt pin_hash pin_length pin_attempts_today withdrawn_today "
              "card_disabled\n");
    EXPECT_EQ(One(server, db.name(),
                  "SELECT count(*) FROM abm_customers WHERE pin_hash = sha256(pin_salt || "
                  "'\\x31333537'::bytea) OR pin_hash = sha256(pin_salt || '\\x34333231'::bytea);"),
              "2\n");
    EXPECT_EQ(One(server, db.name(),
                  "SELECT count(DISTINCT pin_salt), min(pin_length), max(pin_length) FROM "
                  "abm_customers;"),
              "2|4|4\n");
}

// A machine killed at a random moment of a run of deposits: the bank holds each deposit whose
// receipt was shown (and those committed whose receipts were still in the output's buffer), each
// whole with its ledger row, and nothing else; the next machine runs on the bank.
TEST_F(BankInPostgres, AMachineKilledAtAnyMomentLeavesOnlyWhatCommitted) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "bank_killed");
    ASSERT_EQ(db.reason(), "");
    const Ran stored = RunAbm(dir(), {"--bank", db.ConnInfo(), "-d", "mydatabase.txt"}, "c");
    ASSERT_EQ(stored.status, 0) << stored.err;
    std::string visit = "s97531864e4321e";
    for (int i = 0; i < 200; ++i) visit += "d1100ecc";  // $1.00 each

    std::mt19937 random(20261226);
    int64_t depositsBefore = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The last round's receipts are not this one's, whether or not the machine has opened
        // its output when it is looked at.
        fs::remove(dir() / ".out");
        int keysOpen = -1;
        launcher::Process abm(
            Machine(dir(), {"--bank", db.ConnInfo()},
                    launcher::Stream::Fd(launcher::KeysOnAPipe(visit, &keysOpen))));
        const int shownBeforeKill = 1 + static_cast<int>(random() % 40);
        // Killed once so many receipts' screens have gone out, and some microseconds later.
        ASSERT_TRUE(abm.WaitUntil([&] {
            return Occurrences(ReadFile(dir() / ".out"), "Deposit Receipt:") >=
                   static_cast<size_t>(shownBeforeKill);
        })) << ReadFile(dir() / ".err");
        usleep(static_cast<useconds_t>(random() % 3000));
        abm.Kill(SIGKILL);
        ASSERT_FALSE(abm.Finish() && abm.status() == 0);
        close(keysOpen);
        const size_t shown = Occurrences(ReadFile(dir() / ".out"), "Deposit Receipt:");
        const int64_t deposits = std::stoll(
            One(server, db.name(), "SELECT count(*) FROM abm_ledger WHERE kind = 'deposit';"));
        EXPECT_GE(deposits - depositsBefore, static_cast<int64_t>(shown));
        depositsBefore = deposits;
        EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
        // $42.00 and a dollar for each deposit the bank holds.
        EXPECT_EQ(One(server, db.name(),
                      "SELECT balance = 42 + (SELECT count(*) FROM abm_ledger) FROM abm_accounts "
                      "WHERE account_number = '975300000001'::bytea;"),
                  "t\n");
    }
    const Ran after = RunAbm(dir(), {"--bank", db.ConnInfo()}, "c");
    EXPECT_EQ(after.status, 0) << after.err;
}

// The server stopped in the middle of a visit: the deposit in flight says it went wrong (no
// receipt), the journal has the failure as an event of its own, nothing is in the bank; once the
// server is back the customer goes on where they were, the machine reconnecting by itself.
TEST_F(BankInPostgres, AServerThatGoesAwayMidVisitFailsTheCallAndTheVisitGoesOn) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "bank_server_gone");
    ASSERT_EQ(db.reason(), "");
    ASSERT_EQ(RunAbm(dir(), {"--bank", db.ConnInfo(), "-d", "mydatabase.txt"}, "c").status, 0);
    int keys = -1;
    launcher::Process abm(
        Machine(dir(), {"--bank", db.ConnInfo(), "--journal", "journal"},
                launcher::Stream::Fd(launcher::KeysOnAPipe("s24681357e1357ed", &keys))));
    const auto shown = [&](const char* text) {
        return Occurrences(ReadFile(dir() / ".out"), text) >= 1;
    };
    ASSERT_TRUE(abm.WaitUntil([&] { return shown("Select Account to Deposit to"); }));
    ASSERT_EQ(server.Stop(), "");
    ASSERT_EQ(write(keys, "12550e", 6), 6);
    const bool failed =
        abm.WaitUntil([&] { return shown("Error depositing - aborting transaction."); });
    ASSERT_EQ(server.Start(), "");
    ASSERT_TRUE(failed) << ReadFile(dir() / ".err");
    EXPECT_FALSE(shown("Deposit Receipt:"));
    // The same deposit again, now that the server is back: done, with its receipt.
    ASSERT_EQ(write(keys, "12550ecccc", 10), 10);
    close(keys);
    ASSERT_TRUE(abm.Finish());
    EXPECT_EQ(abm.status(), 0) << ReadFile(dir() / ".err");
    EXPECT_EQ(ReadFile(dir() / ".err"), "");
    EXPECT_EQ(Occurrences(ReadFile(dir() / ".out"), "Deposit Receipt:"), 1u);
    const std::string journal = ReadFile(dir() / "journal");
    EXPECT_NE(journal.find(
                  R"("event":"bank","call":"deposit","outcome":"not done","reason":"the bank ')"),
              std::string::npos)
        << journal;
    EXPECT_EQ(Occurrences(journal, R"("event":"deposit")"), 1u) << journal;
    EXPECT_EQ(One(server, db.name(), "SELECT kind, amount FROM abm_ledger;"), "deposit|25.5\n");
    EXPECT_EQ(bank_sums::LedgerMismatch(server, db.name()), "");
}

// Each start that cannot use the bank: one line on standard error, status 1 (2 for the command
// line), nothing on standard output (no screen, no dump), no password shown, and the bank as it
// was.
TEST_F(BankInPostgres, AStartThatCannotUseTheBankSaysWhyAndChangesNothing) {
    PG_SERVER_OR_SKIP(server);
    pg::Database stored(server, "bank_refusals");
    ASSERT_EQ(stored.reason(), "");
    ASSERT_EQ(RunAbm(dir(), {"--bank", stored.ConnInfo(), "-d", "mydatabase.txt"}, "c").status, 0);
    pg::Database old(server, "bank_old_version");
    ASSERT_EQ(old.reason(), "");
    ASSERT_EQ(RunAbm(dir(), {"--bank", old.ConnInfo()}, "c").status, 0);
    ASSERT_TRUE(server.Query(old.name(), "UPDATE abm_schema SET version = 7;").ok());
    const WorkFolder nowhere("abm-no-server");
    pg::Database empty(server, "bank_empty");
    ASSERT_EQ(empty.reason(), "");
    const std::string tellerOnEmpty =
        server.ConnInfo(empty.name(), pg::kPasswordRole) + " password=" + pg::kPassword;
    const std::string tellerOnEmptyShown =
        server.ConnInfo(empty.name(), pg::kPasswordRole) + " password=***";

    const std::string teller =
        server.ConnInfo(stored.name(), pg::kPasswordRole) + " password=" + pg::kPassword;
    const std::string wrong = server.ConnInfo(stored.name(), pg::kPasswordRole) + " password=guess";
    const std::string tellerShown =
        server.ConnInfo(stored.name(), pg::kPasswordRole) + " password=***";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string errStart;  // the whole line when `errEnd` is empty
        std::string errEnd;
    };
    const std::string noServer = "host=" + nowhere.path().string() + " dbname=abm";
    const std::vector<Case> cases = {
        {"no server",
         {"--bank", noServer},
         1,
         "abm: cannot reach the bank '" + noServer + "': connection to server on socket \"" +
             nowhere.path().string() + "/.s.PGSQL.5432\" failed: No such file or directory",
         "\n"},
        {"a wrong password",
         {"--bank", wrong},
         1,
         "abm: cannot reach the bank '" + tellerShown + "': ",
         "password authentication failed for user \"abm_teller\"\n"},
        {"a role that may not make the tables",
         {"--bank", tellerOnEmpty},
         1,
         "abm: cannot make the tables of the bank '" + tellerOnEmptyShown +
             "': permission denied for schema public\n",
         ""},
        {"a role that may not read them",
         {"--bank", teller},
         1,
         "abm: cannot reach the bank '" + tellerShown +
             "': permission denied for table abm_schema\n",
         ""},
        {"tables of another version",
         {"--bank", old.ConnInfo()},
         1,
         "abm: the bank '" + old.ConnInfo() +
             "' holds tables of version 7; this abm reads only version 1\n",
         ""},
        {"a bank file for a bank that holds records",
         {"--bank", stored.ConnInfo(), "-d", "mydatabase.txt"},
         1,
         "abm: the bank '" + stored.ConnInfo() +
             "' already holds records: leave out -d to run on them\n",
         ""},
        {"--resume",
         {"--bank", stored.ConnInfo(), "--resume", "day.keys"},
         2,
         "abm: --resume cannot be given with --bank\nTry 'abm --help'.\n",
         ""},
        {"--check",
         {"--check", "--bank", stored.ConnInfo()},
         2,
         "abm: option not allowed with --check: '--bank'\nTry 'abm --help'.\n",
         ""},
        {"--machine alone",
         {"--machine", "lobby"},
         2,
         "abm: --machine needs --bank\nTry 'abm --help'.\n",
         ""},
    };
    const std::string before = One(server, stored.name(),
                                   "SELECT count(*), sum(balance) FROM abm_accounts;"
                                   "SELECT count(*) FROM abm_ledger;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = RunAbm(dir(), c.args, "s24681357e1357ed11000ecc");
        ASSERT_TRUE(ran.ended);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, "");
        if (c.errEnd.empty()) {
            EXPECT_EQ(ran.err, c.errStart);
        } else {
            EXPECT_TRUE(ran.err.starts_with(c.errStart)) << ran.err;
            EXPECT_TRUE(ran.err.ends_with(c.errEnd)) << ran.err;
        }
        EXPECT_EQ(ran.err.find(pg::kPassword), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("guess"), std::string::npos) << ran.err;
        EXPECT_FALSE(fs::exists(dir() / "day.keys"));
    }
    EXPECT_EQ(One(server, stored.name(),
                  "SELECT count(*), sum(balance) FROM abm_accounts;"
                  "SELECT count(*) FROM abm_ledger;"),
              before);
}

// Two machines given the same bank file for one empty bank, released at the same moment, again
// and again: the tables are made once, the file is stored once, and the other machine is
// refused as a bank that holds records is.
TEST_F(BankInPostgres, TwoMachinesStoringOneBankAtOnceStoreItOnce) {
    PG_SERVER_OR_SKIP(server);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pg::Database db(server, "bank_two_stores");
        ASSERT_EQ(db.reason(), "");
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        std::vector<std::unique_ptr<launcher::Process>> machines;
        for (const char* out : {".out0", ".out1"}) {
            launcher::Options options =
                Machine(dir(), {"--bank", db.ConnInfo(), "-d", "mydatabase.txt"},
                        launcher::Stream::Keys("c"));
            options.out = launcher::Stream::Writing(out);
            options.err = launcher::Stream::Writing(std::string(out) + ".err");
            options.beforeExec = HeldAtGate(gate);
            machines.push_back(std::make_unique<launcher::Process>(options));
        }
        close(gate[0]);
        close(gate[1]);  // both go
        int stored = 0;
        int refused = 0;
        for (size_t i = 0; i < machines.size(); ++i) {
            ASSERT_TRUE(machines[i]->Finish());
            const std::string err = ReadFile(dir() / (".out" + std::to_string(i) + ".err"));
            if (machines[i]->status() == 0) {
                ++stored;
                EXPECT_EQ(err, "");
            } else {
                ++refused;
                EXPECT_EQ(machines[i]->status(), 1);
                EXPECT_NE(err.find("' already holds records: leave out -d to run on them\n"),
                          std::string::npos)
                    << err;
            }
        }
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(One(server, db.name(),
                      "SELECT count(*) FROM abm_customers; SELECT count(*) FROM abm_accounts;"
                      "SELECT count(*) FROM abm_schema;"),
                  "2\n3\n1\n");
    }
}

}  // namespace

// ps reads a machine's command line from /proc/PID/cmdline: the password given in --bank's
// connection string is not there once the machine runs, as it is in no message.
TEST_F(BankInPostgres, ThePasswordOfTheConnectionStringIsHiddenFromPs) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "bank_ps");
    ASSERT_EQ(db.reason(), "");
    // The superuser logs in on trust, so the password is taken and never asked for.
    const std::string secret = "not-for-ps-7391";
    int keysOpen = -1;
    launcher::Process abm(
        Machine(dir(), {"--bank", db.ConnInfo() + " password=" + secret, "-d", "mydatabase.txt"},
                launcher::Stream::Fd(launcher::KeysOnAPipe("", &keysOpen))));
    ASSERT_TRUE(abm.WaitUntil([&] {
        return ReadFile(dir() / ".out").find("c - cancel") != std::string::npos;
    })) << ReadFile(dir() / ".err");
    std::string cmdline = ReadFile("/proc/" + std::to_string(abm.pid()) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    close(keysOpen);
    EXPECT_TRUE(abm.Finish());
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" password=***"), std::string::npos) << cmdline;
}
