// The throwaway PostgreSQL server the bank's tests run on: it answers on its own Unix socket and
// on no TCP port, its password role takes only its password, it keeps committed rows across a
// stop and a restart, it ends another process's session on request, and when it cannot start
// it says why.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/launcher.h"
#include "support/pg_server.h"
#include "support/read_file.h"

namespace fs = std::filesystem;

namespace {

TEST(PgServer, AnswersOnItsSocketInItsFolderAndOnNoTcpPort) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "pg_server_answers");
    ASSERT_EQ(db.reason(), "");

    const pg::Answer sum = server.Query(db.name(), "SELECT 1 + 1, 'two';");
    EXPECT_TRUE(sum.ok()) << sum.errors;
    EXPECT_EQ(sum.rows, "2|two\n");

    EXPECT_EQ(server.Query(db.name(), "SHOW listen_addresses;").rows, "\n");
    EXPECT_EQ(server.Query(db.name(), "SHOW unix_socket_directories;").rows,
              server.socketDir().string() + "\n");
    struct stat socket = {};
    ASSERT_EQ(stat((server.socketDir() / ".s.PGSQL.5432").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));

    // An error stops psql and comes back as its reason.
    const pg::Answer wrong = server.Query(db.name(), "SELECT * FROM no_such_table;\nSELECT 1;");
    EXPECT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.rows, "");
    EXPECT_NE(wrong.errors.find("no_such_table"), std::string::npos) << wrong.errors;

    // Made twice is refused; dropped it is gone, and dropping what is gone is no error.
    EXPECT_NE(server.CreateDatabase(db.name()).find("already exists"), std::string::npos);
    EXPECT_EQ(server.DropDatabase(db.name()), "");
    EXPECT_FALSE(server.Query(db.name(), "SELECT 1;").ok());
    EXPECT_EQ(server.DropDatabase(db.name()), "");
}

// The password role logs in with its password and with nothing else; the superuser needs none.
TEST(PgServer, PasswordRoleTakesOnlyItsPassword) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "pg_server_password");
    ASSERT_EQ(db.reason(), "");
    struct Case {
        const char* name;
        std::optional<std::string> password;
        const char* said;  // the answer's rows, or a part of its errors
    };
    const Case cases[] = {
        {"the right password", pg::kPassword, "abm_teller\n"},
        {"a wrong password", "not-the-secret", "password authentication failed"},
        {"an empty password (libpq sends none)", "", "no password supplied"},
        {"no password", std::nullopt, "no password supplied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pg::Answer answer =
            server.Psql(server.ConnInfo(db.name(), pg::kPasswordRole), "SELECT current_user;", {},
                        {{"PGPASSWORD", c.password}});
        if (c.password == std::string(pg::kPassword)) {
            EXPECT_TRUE(answer.ok()) << answer.errors;
            EXPECT_EQ(answer.rows, c.said);
        } else {
            EXPECT_FALSE(answer.ok());
            EXPECT_EQ(answer.rows, "");
            EXPECT_NE(answer.errors.find(c.said), std::string::npos) << answer.errors;
        }
    }
    const pg::Answer superuser = server.Query(db.name(), "SELECT current_user;");
    EXPECT_EQ(superuser.rows, std::string(pg::kSuperuser) + "\n") << superuser.errors;
}

TEST(PgServer, StopRefusesClientsAndStartAndRestartKeepCommittedRows) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "pg_server_restart");
    ASSERT_EQ(db.reason(), "");
    ASSERT_TRUE(server
                    .Query(db.name(), "CREATE TABLE kept (n integer);"
                                      "INSERT INTO kept VALUES (1), (2);")
                    .ok());

    ASSERT_EQ(server.Stop(), "");
    EXPECT_FALSE(server.running());
    const pg::Answer down = server.Query(db.name(), "SELECT 1;");
    EXPECT_FALSE(down.ok());
    EXPECT_NE(down.errors.find(server.socketDir().string()), std::string::npos) << down.errors;

    ASSERT_EQ(server.Start(), "");
    EXPECT_EQ(server.Query(db.name(), "SELECT sum(n) FROM kept;").rows, "3\n");
    ASSERT_TRUE(server.Query(db.name(), "INSERT INTO kept VALUES (4);").ok());
    ASSERT_EQ(server.Restart(), "");
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.Query(db.name(), "SELECT sum(n) FROM kept;").rows, "7\n");
}

// A session another process holds (a psql in a long statement) ends; the helper's own does not.
TEST(PgServer, TerminateBackendsEndsTheSessionsOfAnotherProcess) {
    PG_SERVER_OR_SKIP(server);
    pg::Database db(server, "pg_server_terminate");
    ASSERT_EQ(db.reason(), "");
    EXPECT_EQ(server.TerminateBackends(db.name()), 0);
    // On the database its own query runs on, it ends the others and not itself.
    EXPECT_EQ(server.TerminateBackends("postgres"), 0);

    WorkFolder dir("abm-pg-holder");
    launcher::Options options;
    options.program = (server.binDir() / "psql").string();
    options.args = {
        "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.ConnInfo() + " application_name=holder"};
    options.in =
        launcher::Stream::Keys("SELECT pg_sleep(" + std::to_string(4 * kPatience.count()) + ");\n");
    options.out = launcher::Stream::Writing((dir.path() / "out").string());
    options.err = launcher::Stream::Writing((dir.path() / "err").string());
    options.env = pg::CleanEnvironment();
    launcher::Process holder(options);
    ASSERT_TRUE(holder.started());
    const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE datname = :'db' AND "
                                 "application_name = 'holder' AND state = 'active';";
    ASSERT_TRUE(holder.WaitUntil([&] {
        return server.Query("postgres", sleeping, {{"db", db.name()}}).rows == "1\n";
    })) << ReadFile(dir.path() / "err");

    EXPECT_EQ(server.TerminateBackends(db.name()), 1);
    ASSERT_TRUE(holder.Finish());
    EXPECT_NE(holder.status(), 0);
    EXPECT_NE(ReadFile(dir.path() / "err").find("terminating connection due to administrator"),
              std::string::npos)
        << ReadFile(dir.path() / "err");
    EXPECT_EQ(server.Query("postgres", sleeping, {{"db", db.name()}}).rows, "0\n");
}

// Where the server cannot be made, Start says why: programs missing, or initdb's own words.
TEST(PgServer, StartSaysWhyItCannotStart) {
    struct Case {
        const char* name;
        const char* initdb;  // the script standing in for initdb; nullptr: no programs at all
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"no programs", nullptr, {"no PostgreSQL server programs", "/initdb is missing"}},
        {"initdb fails",
         "#!/bin/sh\necho 'initdb: out of disk space' >&2\nexit 1\n",
         {"initdb failed", "initdb: out of disk space"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkFolder bin("abm-pg-bin");
        // Reachable by the user the server would run as.
        fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        if (c.initdb != nullptr) {
            for (const char* program : {"initdb", "pg_ctl", "psql"}) {
                std::ofstream(bin.path() / program)
                    << (program == std::string("initdb") ? c.initdb : "#!/bin/sh\nexit 0\n");
                fs::permissions(bin.path() / program, fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec |
                                                          fs::perms::others_read |
                                                          fs::perms::others_exec);
            }
        }
        pg::Server server(bin.path());
        const std::string reason = server.Start();
        for (const std::string& part : c.said) {
            EXPECT_NE(reason.find(part), std::string::npos) << reason;
        }
        EXPECT_FALSE(server.running());
    }
}

}  // namespace
