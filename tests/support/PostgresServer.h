#pragma once

// A throwaway PostgreSQL cluster for one test or one test program: initdb in
// a temporary directory, a free port on 127.0.0.1, its Unix socket in the
// same directory, trust authentication for the user "postgres". Run as an
// unprivileged user ("nobody") when the tests run as root. Never a system
// service; stopped and removed with the object.
//
//   testsupport::PostgresServer server;              // initdb + start
//   std::string uri = server.CreateDatabase();       // a fresh database, its URI
//   server.Execute(uri, "select 1");                 // one statement, rows as text
//   server.Stop(); server.Start();                   // an outage in the middle
//
//   testsupport::PostgresServer& shared = testsupport::SharedPostgres();
//
// The programs come from /usr/lib/postgresql/<newest>/bin. The constructor
// throws std::runtime_error (with the server's log) when the cluster cannot
// be made or started.

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Process.h"
#include "support/TempDir.h"

namespace testsupport {

class PostgresServer {
public:
    using Rows = std::vector<std::vector<std::string>>;

    // durable: the server's defaults of writing to disk, as an installation
    // runs it (benchmarks); tests skip the flushes.
    explicit PostgresServer(bool durable = false) : dir_("strevan-pg") {
        bin_ = FindBinDir();
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("nobody");
            if (!user) {
                throw std::runtime_error("no user 'nobody' to run the test database server as");
            }
            runAs_ = "nobody";
            for (const auto& p : {dir_.Path()}) {
                if (::chown(p.c_str(), user->pw_uid, user->pw_gid) != 0) {
                    throw std::runtime_error("cannot hand " + p.string() + " to nobody");
                }
            }
        }
        std::vector<std::string> initdb{bin_ + "/initdb", "-D", DataDir(), "-U",         "postgres",
                                        "--auth=trust",   "-E", "UTF8",    "--locale=C", "--no-instructions"};
        if (!durable) {
            initdb.push_back("--no-sync");
        }
        Run(initdb, "initdb");
        // Keep the server's settings out of the command line: pg_ctl start
        // then needs only the data directory.
        std::ofstream conf(DataDir() + "/postgresql.conf", std::ios::app);
        conf << "unix_socket_directories = '" << dir_.Str() << "'\n"
             << "listen_addresses = '127.0.0.1'\n"
             << "max_connections = 100\nshared_buffers = 16MB\n";
        if (!durable) {
            conf << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n";
        }
        conf.close();
        StartReaper();
        Start();
    }

    ~PostgresServer() {
        Thaw();
        if (running_) {
            RunStatus({PgCtl(), "-D", DataDir(), "-m", "immediate", "-w", "stop"});
        }
        reaper_.reset();
        if (reaperPipe_ >= 0) {
            ::close(reaperPipe_);
        }
    }

    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Starts the cluster on a free port (the same port again after Stop).
    void Start() {
        for (int attempt = 0;; ++attempt) {
            if (!started_) {
                // Another program may take the port between our look and the
                // server's bind; another free port is then taken. A restart
                // keeps its port: clients know it.
                port_ = FreePort();
            }
            const int status = RunStatus({PgCtl(), "-D", DataDir(), "-l", LogFile(), "-w", "-t", "120", "-o",
                                          "-p " + std::to_string(port_), "start"});
            if (status == 0) {
                running_ = true;
                started_ = true;
                return;
            }
            if (started_ || attempt >= 5 || LogText().find("could not bind") == std::string::npos) {
                throw std::runtime_error("the test database server did not start:\n" + LogText());
            }
        }
    }

    // Stops the cluster as an operator would (sessions are ended).
    void Stop() {
        Run({PgCtl(), "-D", DataDir(), "-m", "fast", "-w", "stop"}, "pg_ctl stop");
        running_ = false;
    }

    // Stops every process of the cluster where it stands (SIGSTOP), as a
    // hung machine would: connections stay open and nothing answers.
    void Freeze() {
        std::ifstream pidFile(DataDir() + "/postmaster.pid");
        pid_t postmaster = 0;
        if (!(pidFile >> postmaster) || postmaster <= 0) {
            throw std::runtime_error("the test database server is not running");
        }
        frozen_ = {postmaster};
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks.
            const auto close = line.rfind(')');
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            if (close != std::string::npos && (rest >> state >> parent) && parent == postmaster) {
                frozen_.push_back(std::stoi(entry.path().filename().string()));
            }
        }
        for (const pid_t pid : frozen_) {
            ::kill(pid, SIGSTOP);
        }
    }

    void Thaw() {
        for (const pid_t pid : frozen_) {
            ::kill(pid, SIGCONT);
        }
        frozen_.clear();
    }

    int Port() const { return port_; }

    // A URI for a database of this cluster over TCP.
    std::string Uri(const std::string& database = "postgres") const {
        return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // Creates a fresh empty database and returns its URI.
    std::string CreateDatabase() {
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        Execute(Uri(), "create database " + name);
        return Uri(name);
    }

    // Runs one statement on the database of uri; the rows as text, NULL as
    // "<null>". Throws std::runtime_error with the server's message.
    static Rows Execute(const std::string& uri, const std::string& sql) {
        std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(uri.c_str()), PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            throw std::runtime_error("cannot connect to " + uri + ": " + PQerrorMessage(conn.get()));
        }
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), sql.c_str()), PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
        }
        Rows rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(result.get()); ++c) {
                row.emplace_back(PQgetisnull(result.get(), r, c) ? "<null>" : PQgetvalue(result.get(), r, c));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::string LogText() const {
        std::ifstream in(LogFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::string FindBinDir() {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
            if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
                found.push_back(entry.path() / "bin");
            }
        }
        if (found.empty()) {
            throw std::runtime_error(
                "no PostgreSQL server programs in /usr/lib/postgresql (scripts/install-deps)");
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::stoi(a.parent_path().filename().string()) <
                   std::stoi(b.parent_path().filename().string());
        });
        return found.back().string();
    }

    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::runtime_error("no free port for the test database server");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

    std::string DataDir() const { return dir_.File("data"); }
    std::string LogFile() const { return dir_.File("server.log"); }
    std::string PgCtl() const { return bin_ + "/pg_ctl"; }

    void Run(const std::vector<std::string>& command, const std::string& what) {
        if (RunStatus(command) != 0) {
            throw std::runtime_error(what + " failed:\n" + OutputText() + LogText());
        }
    }

    std::string OutputText() const {
        std::ifstream in(dir_.File("output.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs a program of the server (as the unprivileged user when we are
    // root), its output in output.txt.
    int RunStatus(std::vector<std::string> command) const {
        if (!runAs_.empty()) {
            command.insert(command.begin(), {"/usr/sbin/runuser", "-u", runAs_, "--"});
        }
        ProcessOptions options;
        options.Stdin = "/dev/null";
        options.Stdout = dir_.File("output.txt");
        options.StderrToStdout = true;
        return RunProgram(command, options);
    }

    // A test program that dies without its destructors (an abort, a
    // sanitizer's report) would leave the server running: a shell waits for
    // the end of a pipe only this process holds, and stops the server then.
    void StartReaper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe for the test database server's reaper");
        }
        reaperPipe_ = fds[1];
        std::vector<std::string> command{"/bin/sh", "-c", "read _; exec \"$@\" >/dev/null 2>&1", "reaper"};
        if (!runAs_.empty()) {
            command.insert(command.end(), {"/usr/sbin/runuser", "-u", runAs_, "--"});
        }
        command.insert(command.end(), {PgCtl(), "-D", DataDir(), "-m", "immediate", "-w", "stop"});
        ProcessOptions options;
        options.Dups = {{fds[0], 0}};
        reaper_ = std::make_unique<Process>(command, options);
        ::close(fds[0]);
    }

    TempDir dir_;
    std::string bin_;
    std::string runAs_;
    int port_ = 0;
    bool running_ = false;
    bool started_ = false;
    int reaperPipe_ = -1;
    std::unique_ptr<Process> reaper_;
    std::vector<pid_t> frozen_;
};

// One cluster for the whole test program, started on first use and stopped
// when the program ends; each test takes a database of its own.
inline PostgresServer& SharedPostgres() {
    static PostgresServer server;
    return server;
}

} // namespace testsupport
