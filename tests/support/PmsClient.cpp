#include "support/PmsClient.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Address(uint16_t port, in_addr_t host) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

} // namespace

std::string PmsAnswer::ResultCode() const {
    const auto begin = Text.find("<ResultCode>");
    const auto end = Text.find("</ResultCode>");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "";
    return Text.substr(begin + 12, end - begin - 12);
}

int64_t PmsAnswer::CardNo() const {
    const auto begin = Text.find("<CardNo>");
    return begin == std::string::npos ? 0 : std::stoll(Text.substr(begin + 8));
}

PmsClient::PmsClient(uint16_t port) {
    if (!Connect(port))
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

PmsClient::PmsClient(PmsClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PmsClient& PmsClient::operator=(PmsClient&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool PmsClient::Connect(uint16_t port, const std::string& source) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (!source.empty()) {
        sockaddr_in from = Address(0, INADDR_ANY);
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            Close();
            return false;
        }
    }
    const sockaddr_in a = Address(port, INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        Close();
        return false;
    }
    return true;
}

bool PmsClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool PmsClient::SendRequest(const std::string& text) {
    return Send(text + std::string(1, '\0'));
}

bool PmsClient::ReadByte(char& c, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw std::runtime_error("no answer and no close from the server");
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}

PmsAnswer PmsClient::ReadAnswer(std::chrono::milliseconds limit) {
    PmsAnswer answer;
    answer.Connected = Connected();
    const auto deadline = Clock::now() + limit;
    char c = 0;
    try {
        while (ReadByte(c, deadline)) {
            if (c == '\0') {
                answer.Answered = true;
                break;
            }
            answer.Text += c;
        }
    } catch (const std::runtime_error&) {
        // The limit passed: what came so far, unanswered.
    }
    return answer;
}

std::string PmsClient::ReadFrame(std::chrono::milliseconds limit) {
    return ReadFrame('\0', limit);
}

std::string PmsClient::ReadFrame(char end, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string frame;
    char c = 0;
    while ((frame.empty() || frame.back() != end) && ReadByte(c, deadline))
        frame.push_back(c);
    return frame;
}

std::string PmsClient::ReadToEnd(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string bytes;
    char c = 0;
    while (ReadByte(c, deadline))
        bytes.push_back(c);
    return bytes;
}

std::string PmsClient::Ask(const std::string& request, std::chrono::milliseconds limit) {
    if (!SendRequest(request))
        return "<send failed>";
    return ReadAnswer(limit).Text;
}

bool PmsClient::ServerCloses(std::chrono::milliseconds limit) {
    char c = 0;
    return !ReadByte(c, Clock::now() + limit);
}

void PmsClient::ShutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

void PmsClient::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void PmsClient::Reset() {
    if (fd_ >= 0) {
        linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    Close();
}

PmsAnswer Ask(uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    PmsClient client;
    PmsAnswer answer;
    if (client.Connect(port) && client.SendRequest(request))
        answer = client.ReadAnswer(limit);
    answer.Connected = client.Connected();
    answer.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answer;
}

std::string Roundtrip(uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    PmsClient client(port);
    if (!client.SendRequest(request))
        throw std::runtime_error("send failed");
    return client.ReadToEnd(limit);
}

PortHolder::PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = Address(port, INADDR_ANY);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot take port " + std::to_string(port));
    }
    port_ = ntohs(a.sin_port);
}

PortHolder::~PortHolder() {
    ::close(fd_);
}

bool Listening(uint16_t port) {
    return port != 0 && PmsClient().Connect(port);
}

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(0, INADDR_ANY);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool PortFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Address(port, INADDR_ANY);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

} // namespace testsupport
