#include "support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/TempDir.h"

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> Environment(bool cLocale) {
    std::vector<std::string> env;
    if (cLocale)
        env.push_back("LC_ALL=C.UTF-8");
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!cLocale || (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG", 0) != 0))
            env.push_back(entry);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns the spawn's file actions.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

Process::Process(std::vector<std::string> args, const ProcessOptions& options) {
    if (args.empty())
        throw std::runtime_error("no program to start");
    FileActions actions;
    if (!options.Stdin.empty())
        posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, options.Stdin.c_str(), O_RDONLY, 0);
    if (!options.Stdout.empty())
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, options.Stdout.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.Stderr.empty())
        posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, options.Stderr.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& [from, to] : options.Dups)
        posix_spawn_file_actions_adddup2(actions.Get(), from, to);
    if (options.StderrToStdout)
        posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> env = Environment(options.CLocale);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const int rc = ::posix_spawn(&pid_, argv[0], actions.Get(), nullptr, argv.data(), envp.data());
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
}

Process::~Process() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

bool Process::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        status_ = status;
        return false;
    }
    return true;
}

void Process::Signal(int signal) const {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

int Process::Wait() {
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = status;
    }
    return status_;
}

int Process::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

int RunProgram(std::vector<std::string> args, const ProcessOptions& options) {
    try {
        const int status = Process(std::move(args), options).Wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& input) {
    TempDir io("tool-io");
    ProcessOptions options;
    options.Stdin = io.File("in");
    options.Stdout = io.File("out");
    options.Stderr = io.File("err");
    PutFile(options.Stdin, input);
    std::vector<std::string> argv{std::string(STREVAN_BIN_DIR) + "/" + tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = Process(argv, options).Wait();
    ToolResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = GetFile(options.Stdout);
    result.err = GetFile(options.Stderr);
    return result;
}

void CreateClientDb(const std::string& path) {
    if (RunProgram({STREVAN_BIN_DIR "/clientdb", path}) != 0)
        throw std::runtime_error("clientdb failed for " + path);
}

} // namespace testsupport
