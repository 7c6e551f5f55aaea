#pragma once

// Runs the encoder emulator (STREVAN_BIN_DIR "/encoder-emulator") as a child
// process for one test: a card encoder on a pseudo-terminal whose card is a
// file.
//
//   testsupport::Emulator encoder;                   // blank card, no delay
//   TDriverHandle h = DriverCreate(encoder.LinkPath().c_str(), 0);
//   encoder.RemoveCard();                            // nothing on the encoder
//   encoder.PutBlankCard();                          // a fresh blank card
//   encoder.Stop();                                  // encoder unplugged
//   encoder.Restart();                               // plugged in again, same link
//
//   testsupport::EmulatorOptions slow;
//   slow.DelayMs = 50;                               // per card operation
//   testsupport::Emulator slowEncoder(slow);
//
// The link (the port name to pass to DriverCreate or to put into
// Option->PortName) and the card file lie in a temporary directory of the
// object's own unless both are given. The constructor returns once the
// emulator printed "ready" and throws std::runtime_error if it does not start.
// The destructor stops the child. The card file format is described in
// encoder/PROTOCOL.md.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace testsupport {

struct EmulatorOptions {
    int DelayMs = 0;                  // --delay-ms: time taken by each card operation
    bool Silent = false;              // --silent: reads every command, answers none
    bool DropCardDuringWrite = false; // --drop-card-during-write: the card leaves half written
    bool CorruptWrites = false;       // --corrupt-writes: confirms writes but stores a damaged block
    bool Noise = false;               // --noise: line noise before every answer
    bool BlankCard = true;            // start with a blank card on the encoder
};

class Emulator {
public:
    explicit Emulator(EmulatorOptions options = {}) : options_(options) {
        dir_ = std::make_unique<TempDir>("encoder");
        link_ = dir_->File("ttyEncoder");
        card_ = dir_->File("card.bin");
        Init();
    }
    // Link and card file at the given paths (the caller owns their directory).
    Emulator(std::string linkPath, std::string cardPath, EmulatorOptions options = {})
        : options_(options), link_(std::move(linkPath)), card_(std::move(cardPath)) {
        Init();
    }
    ~Emulator() { Stop(); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    const std::string& LinkPath() const { return link_; }
    const std::string& CardPath() const { return card_; }
    const EmulatorOptions& Options() const { return options_; }
    bool Running() const { return child_ != nullptr; }
    pid_t Pid() const { return child_ ? child_->Pid() : -1; }

    // Sends signal (SIGTERM unless told) and waits, with SIGKILL after 5 s;
    // the emulator removes its link. Gives the wait status, or -1 when it
    // was not running.
    int Stop(int signal = SIGTERM) {
        if (!child_)
            return -1;
        // A killed emulator leaves its link behind, and the link would lead to
        // whatever pseudo-terminal gets the same number next: another test's
        // encoder, which a client reconnecting here would then take. So the
        // link goes first.
        if (signal == SIGKILL)
            RemoveLink();
        child_->Signal(signal);
        // The child holds the only write end of the pipe: end of file means it
        // is exiting.
        if (!WaitReadable(5000) || !DrainToEof(5000)) {
            RemoveLink();
            child_->Signal(SIGKILL);
        }
        const int status = child_->Wait();
        child_.reset();
        ::close(out_);
        out_ = -1;
        return status;
    }

    // Stops the running emulator (if any) and starts a new one on the same
    // link and card file, optionally with other options.
    void Restart() { Restart(options_); }
    void Restart(EmulatorOptions options) {
        Stop();
        options_ = options;
        Start();
    }

    // Card handling: the card is on the encoder while its file exists.
    void PutBlankCard() const { WriteCard(std::string()); }
    void PutCard(const std::string& image) const { WriteCard(image); }
    void RemoveCard() const { ::unlink(card_.c_str()); }
    bool HasCard() const {
        struct stat st {};
        return ::stat(card_.c_str(), &st) == 0;
    }
    // The card file's bytes ("" when there is no card).
    std::string CardImage() const { return GetFile(card_); }

private:
    void Init() {
        if (options_.BlankCard)
            PutBlankCard();
        Start();
    }

    void WriteCard(const std::string& bytes) const {
        if (!PutFile(card_, bytes))
            throw std::runtime_error("cannot write " + card_);
    }

    std::vector<std::string> Arguments() const {
        std::vector<std::string> args{STREVAN_BIN_DIR "/encoder-emulator", "--link", link_, "--card", card_};
        if (options_.DelayMs > 0) {
            args.push_back("--delay-ms");
            args.push_back(std::to_string(options_.DelayMs));
        }
        if (options_.Silent)
            args.push_back("--silent");
        if (options_.DropCardDuringWrite)
            args.push_back("--drop-card-during-write");
        if (options_.CorruptWrites)
            args.push_back("--corrupt-writes");
        if (options_.Noise)
            args.push_back("--noise");
        return args;
    }

    void Start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        ProcessOptions options;
        options.Dups = {{fds[1], STDOUT_FILENO}};
        try {
            child_ = std::make_unique<Process>(Arguments(), options);
        } catch (...) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw;
        }
        ::close(fds[1]);
        out_ = fds[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            char buf[256];
            ssize_t n = -1;
            if (left.count() > 0 && WaitReadable(static_cast<int>(left.count())))
                n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Stop();
                throw std::runtime_error("encoder-emulator did not get ready on " + link_);
            }
            line.append(buf, static_cast<size_t>(n));
        }
        if (line.rfind("ready ", 0) != 0) {
            Stop();
            throw std::runtime_error("encoder-emulator said: " + line);
        }
    }

    void RemoveLink() const {
        struct stat st {};
        if (::lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(link_.c_str());
    }

    bool WaitReadable(int timeoutMs) const {
        pollfd p{out_, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        return rc > 0;
    }

    bool DrainToEof(int timeoutMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n == 0)
                return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(static_cast<int>(left.count())))
                return false;
        }
    }

    EmulatorOptions options_;
    std::unique_ptr<TempDir> dir_;
    std::string link_;
    std::string card_;
    std::unique_ptr<Process> child_;
    int out_ = -1;
};

} // namespace testsupport
