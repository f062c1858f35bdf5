// A throwaway PostgreSQL server for the tests that need a bank in it: its own data and Unix
// socket in a temporary folder, no TCP port, run as an unprivileged user (the package's
// postgres user when the tests run as root), stopped with the object whatever happened.
// Its clients are Debian's psql run through the launcher, so the tests link no client library.
// Header only, and free of GoogleTest: PG_SERVER_OR_SKIP, the one rule for a test that needs
// the server, expands to GoogleTest's macros only where a test uses it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/launcher.h"
#include "support/read_file.h"

namespace pg {

// The superuser the server is made with (trusted on the socket), and the one role that must
// give its password (scram-sha-256) to log in.
inline constexpr char kSuperuser[] = "abm_test";
inline constexpr char kPasswordRole[] = "abm_teller";
inline constexpr char kPassword[] = "teller-secret";
inline constexpr int kPort = 5432;  // only names the socket: the server listens on no TCP port

// The folder of the server's programs: ABM_TEST_PG_BINDIR when set (a test can point it at a
// folder without them), otherwise Debian's newest /usr/lib/postgresql/N/bin, otherwise the
// folder on PATH that holds initdb. Empty when none holds initdb, pg_ctl and psql.
inline std::filesystem::path FindBinaries() {
    namespace fs = std::filesystem;
    const auto complete = [](const fs::path& dir) {
        for (const char* program : {"initdb", "pg_ctl", "psql"}) {
            if (access((dir / program).c_str(), X_OK) != 0) return false;
        }
        return true;
    };
    if (const char* given = std::getenv("ABM_TEST_PG_BINDIR"); given != nullptr) return given;
    std::error_code error;
    fs::path newest;
    long newestVersion = -1;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long version = std::strtol(name.c_str(), &end, 10);
        if (end != name.c_str() && version > newestVersion && complete(entry.path() / "bin")) {
            newest = entry.path() / "bin";
            newestVersion = version;
        }
    }
    if (!newest.empty()) return newest;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t colon = folders.find(':', start);
        if (colon == std::string::npos) colon = folders.size();
        const fs::path dir = folders.substr(start, colon - start);
        if (!dir.empty() && complete(dir)) return dir;
        start = colon + 1;
    }
    return {};
}

// What a client program said: its exit status (-1 when it did not end within kPatience), its
// standard output (for psql -A -t, one row a line) and its standard error.
struct Answer {
    int status = -1;
    std::string rows;
    std::string errors;
    bool ok() const { return status == 0; }
};

// Runs `options` to its end with its standard output and error read through pipes, giving up
// (and killing it) after kPatience.
inline Answer Capture(launcher::Options options) {
    Answer answer;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return answer;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return answer;
    }
    options.out = launcher::Stream::Fd(out[1]);
    options.err = launcher::Stream::Fd(err[1]);
    launcher::Process child(options);
    if (!child.started()) {
        close(out[0]);
        close(err[0]);
        return answer;
    }
    const auto deadline = Clock::now() + kPatience;
    struct pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&answer.rows, &answer.errors};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = poll(ends, 2, static_cast<int>(std::max<long>(left.count(), 1)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(ends[i].fd);
                ends[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& end : ends) {
        if (end.fd >= 0) close(end.fd);
    }
    if (open > 0) child.Kill();
    if (child.Finish() && open == 0) answer.status = child.status();
    return answer;
}

// The environment of every client and server program: none of the caller's PG* settings
// (a PGPORT, PGUSER or password file of the machine) reaches them.
inline std::vector<std::pair<std::string, std::optional<std::string>>> CleanEnvironment() {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    for (const char* name :
         {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGSERVICE",
          "PGSERVICEFILE", "PGOPTIONS", "PGSSLMODE", "PGDATA", "PGAPPNAME", "PGCONNECT_TIMEOUT",
          "PGTARGETSESSIONATTRS", "PGCLIENTENCODING", "PGTZ"}) {
        env.emplace_back(name, std::nullopt);
    }
    // Not there (libpq says nothing of a missing one): no password comes from a file.
    env.emplace_back("PGPASSFILE", "/dev/null/no-password-file");
    return env;
}

class Server {
public:
    explicit Server(std::filesystem::path binDir = FindBinaries()) : bin_(std::move(binDir)) {}
    ~Server() {
        if (!running_ && !Exists(DataDir() / "postmaster.pid")) return;
        // A throwaway: no checkpoint needed. Should even that fail, its postmaster is killed.
        if (!Control({"stop", "-m", "immediate"}).ok()) {
            std::ifstream pidFile(DataDir() / "postmaster.pid");
            pid_t pid = 0;
            if (pidFile >> pid && pid > 0) kill(pid, SIGKILL);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Makes the server (the first time) and starts it, waiting until it takes connections.
    // "" once it runs, otherwise why it could not start.
    std::string Start() {
        if (running_) return "";
        if (!made_) {
            if (std::string why = Make(); !why.empty()) return why;
            made_ = true;
        }
        const Answer started = Control({"start", "-l", LogFile().string()});
        if (!started.ok()) return "pg_ctl start failed: " + started.rows + started.errors + Log();
        running_ = true;
        if (!roleMade_) {
            // The password is this helper's constant, not text from a test.
            const Answer role = Query("postgres", std::string("CREATE ROLE ") + kPasswordRole +
                                                      " LOGIN PASSWORD '" + kPassword + "';");
            if (!role.ok())
                return "could not make the role " + std::string(kPasswordRole) + ": " + role.errors;
            roleMade_ = true;
        }
        return "";
    }

    // Stops the server (fast: sessions ended, committed work kept). "" or why not.
    std::string Stop() {
        if (!running_) return "";
        const Answer stopped = Control({"stop", "-m", "fast"});
        if (!stopped.ok()) return "pg_ctl stop failed: " + stopped.rows + stopped.errors + Log();
        running_ = false;
        return "";
    }

    // Stops and starts it again on the same data and socket. "" or why not.
    std::string Restart() {
        if (std::string why = Stop(); !why.empty()) return why;
        return Start();
    }

    bool running() const { return running_; }
    const std::filesystem::path& socketDir() const { return folder_.path(); }
    const std::filesystem::path& binDir() const { return bin_; }

    // A libpq keyword/value string for `dbname` on this server, as `user` (the superuser by
    // default).
    std::string ConnInfo(const std::string& dbname, const std::string& user = kSuperuser) const {
        return "host=" + socketDir().string() + " port=" + std::to_string(kPort) + " user=" + user +
               " dbname=" + dbname;
    }

    // psql on `conninfo` with `sql` on its standard input: stops at the first error, prints each
    // row on a line, its fields separated by |, and never asks for a password. `env` is added to
    // the clean environment.
    Answer Psql(
        const std::string& conninfo, const std::string& sql,
        const std::vector<std::pair<std::string, std::string>>& variables = {},
        const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) const {
        launcher::Options options;
        options.program = (bin_ / "psql").string();
        // -w: never asks for a password (it would read one from the SQL on its input).
        options.args = {"-X", "-w", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-d", conninfo};
        for (const auto& [name, value] : variables) {
            options.args.insert(options.args.end(), {"-v", name + "=" + value});
        }
        options.in = launcher::Stream::Keys(sql);
        options.env = CleanEnvironment();
        options.env.insert(options.env.end(), env.begin(), env.end());
        return Capture(options);
    }

    // `sql` as the superuser on `db`. `variables` are psql's (:'name' a literal, :"name" an
    // identifier), so no name from a test is pasted into the SQL.
    Answer Query(const std::string& db, const std::string& sql,
                 const std::vector<std::pair<std::string, std::string>>& variables = {}) const {
        return Psql(ConnInfo(db), sql, variables);
    }

    // "" once the database is made, otherwise psql's reason.
    std::string CreateDatabase(const std::string& name) const {
        const Answer made = Query("postgres", "CREATE DATABASE :\"name\";", {{"name", name}});
        return made.ok() ? "" : made.errors;
    }

    // Drops the database if it is there, ending the sessions on it. "" or psql's reason.
    std::string DropDatabase(const std::string& name) const {
        const Answer dropped =
            Query("postgres", "DROP DATABASE IF EXISTS :\"name\" WITH (FORCE);", {{"name", name}});
        return dropped.ok() ? "" : dropped.errors;
    }

    // Ends every other session on `db`, waiting (within kPatience) until each has gone. The
    // number ended, or -1 when the query failed.
    int TerminateBackends(const std::string& db) const {
        const Answer ended = Query(
            "postgres",
            // Materialized first: the planner may not call pg_terminate_backend on this session.
            "WITH others AS MATERIALIZED (SELECT pid FROM pg_stat_activity WHERE datname = :'db' "
            "AND pid <> pg_backend_pid()) "
            "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, :timeout)) FROM others;",
            {{"db", db},
             {"timeout",
              std::to_string(
                  std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count())}});
        if (!ended.ok()) return -1;
        return std::atoi(ended.rows.c_str());
    }

    // The server's log so far, for a failure message.
    std::string Log() const {
        const std::string log = ReadFile(LogFile());
        return log.empty() ? "" : "\nserver log:\n" + log;
    }

private:
    static bool Exists(const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    }

    std::filesystem::path DataDir() const { return folder_.path() / "data"; }
    std::filesystem::path LogFile() const { return folder_.path() / "server.log"; }

    // One of the server's own programs, run in its folder as the user the server runs as.
    Answer RunAsServerUser(const std::string& program, std::vector<std::string> args) const {
        launcher::Options options;
        options.program = (bin_ / program).string();
        options.args = std::move(args);
        options.dir = folder_.path();
        options.in = launcher::Stream::Null();
        options.env = CleanEnvironment();
        options.env.emplace_back("LC_ALL", "C");
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        options.beforeExec = [uid, gid] {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
                _exit(125);
            }
        };
        return Capture(options);
    }

    Answer Control(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {"-D", DataDir().string(), "-w", "-t", std::to_string(kPatience.count())});
        return RunAsServerUser("pg_ctl", std::move(args));
    }

    std::string Make() {
        if (folder_.path().empty()) return "could not make a temporary folder under /tmp";
        for (const char* program : {"initdb", "pg_ctl", "psql"}) {
            if (access((bin_ / program).c_str(), X_OK) != 0) {
                return "no PostgreSQL server programs: " + (bin_ / program).string() +
                       " is missing (sh setup.sh test installs Debian's package postgresql, "
                       "which puts them in /usr/lib/postgresql/N/bin)";
            }
        }
        uid_ = geteuid();
        gid_ = getegid();
        if (uid_ == 0) {
            // The server refuses to run as root: the package's own user runs it.
            const struct passwd* user = getpwnam("postgres");
            if (user == nullptr)
                return "running as root and there is no user postgres to run "
                       "the server as";
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
            if (chown(folder_.path().c_str(), uid_, gid_) != 0) {
                return "could not give " + folder_.path().string() + " to the user postgres";
            }
        }
        // The socket is in the folder: every client of the tests must reach it.
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
        const Answer made =
            RunAsServerUser("initdb", {"-D", DataDir().string(), "-U", kSuperuser, "--auth=trust",
                                       "-N", "-E", "UTF8", "--locale=C"});
        if (!made.ok()) {
            return "initdb failed (" +
                   std::string(made.status == 125 ? "could not become the "
                                                    "server's user"
                                                  : "its output follows") +
                   "):\n" + made.rows + made.errors;
        }
        // Appended as the files' owner wrote them: the last setting of a name wins.
        std::ofstream(DataDir() / "postgresql.conf", std::ios::app)
            << "\nlisten_addresses = ''\n"
            << "unix_socket_directories = '" << folder_.path().string() << "'\n"
            << "port = " << kPort << "\n"
            << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
        std::ofstream(DataDir() / "pg_hba.conf", std::ios::trunc)
            << "local all " << kPasswordRole << " scram-sha-256\n"
            << "local all all trust\n";
        return "";
    }

    std::filesystem::path bin_;
    WorkFolder folder_{"abm-pg"};
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
    bool roleMade_ = false;
    bool running_ = false;
};

// The server this test program shares, started at its first use (each test makes its own
// database on it) and stopped when the program ends.
inline Server& Shared() {
    static Server server;
    return server;
}

// Why the shared server cannot be had, "" once it runs (a stopped one is started again).
inline std::string SharedReason() {
    static std::string reason;
    if (reason.empty()) reason = Shared().Start();
    return reason;
}

// Under CI (the environment variable CI set and not empty) a test that needs the server must
// run: where it cannot, the test fails instead of skipping.
inline bool MustRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// A database made for one test and dropped after it.
class Database {
public:
    Database(const Server& server, std::string name) : server_(server), name_(std::move(name)) {
        server_.DropDatabase(name_);
        reason_ = server_.CreateDatabase(name_);
    }
    ~Database() { server_.DropDatabase(name_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& name() const { return name_; }
    // "" when it was made, otherwise psql's reason.
    const std::string& reason() const { return reason_; }
    std::string ConnInfo() const { return server_.ConnInfo(name_); }

private:
    const Server& server_;
    std::string name_;
    std::string reason_;
};

}  // namespace pg

// In a test (or SetUp): `server` names the shared server, running; where it cannot be started
// the test skips saying why, or under CI fails saying why.
#define PG_SERVER_OR_SKIP(server)                                                               \
    const std::string server##_reason = ::pg::SharedReason();                                   \
    if (!server##_reason.empty()) {                                                             \
        if (::pg::MustRun()) FAIL() << "CI is set, so this test must run: " << server##_reason; \
        GTEST_SKIP() << "no PostgreSQL server for this test: " << server##_reason;              \
    }                                                                                           \
    ::pg::Server& server = ::pg::Shared()
