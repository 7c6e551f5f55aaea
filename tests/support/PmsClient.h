#pragma once

// The PMS workstation's side of a connection to a listener on 127.0.0.1,
// and the loopback port helpers. A request goes out as its text and one NUL
// byte; an answer ends at its NUL byte. No read waits past its limit, so a
// server that neither answers nor closes fails the test instead of hanging
// it.
//
//   testsupport::PmsAnswer a = testsupport::Ask(port, request);   // one connection of its own
//   a.Answered, a.Text, a.ResultCode()
//
//   testsupport::PmsClient client(port);                          // kept open
//   client.SendRequest(request);
//   std::string frame = client.ReadFrame();                         // NUL included

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

using namespace std::chrono_literals;

struct PmsAnswer {
    bool Connected = false;
    bool Answered = false; // the answer's NUL byte arrived
    std::string Text;      // without the NUL byte
    std::chrono::milliseconds Took{0};

    // "200", "500" or "" when the answer carries none.
    std::string ResultCode() const;
    int64_t CardNo() const;
};

class PmsClient {
public:
    PmsClient() = default; // not connected
    // Connected to port; throws std::runtime_error when it cannot connect.
    explicit PmsClient(uint16_t port);
    ~PmsClient() { Close(); }
    PmsClient(PmsClient&& other) noexcept;
    PmsClient& operator=(PmsClient&& other) noexcept;
    PmsClient(const PmsClient&) = delete;
    PmsClient& operator=(const PmsClient&) = delete;

    // From the loopback address source ("127.0.0.2"), so that one machine
    // plays several peers; any when empty.
    bool Connect(uint16_t port, const std::string& source = "");
    bool Connected() const { return fd_ >= 0; }

    // Every byte, or false when the connection fails first.
    bool Send(std::string_view bytes);
    // A request as the PMS frames it: its text and one NUL byte.
    bool SendRequest(const std::string& text);

    // The answer up to its NUL byte, the end of the stream or the limit.
    PmsAnswer ReadAnswer(std::chrono::milliseconds limit = 60s);
    // The bytes up to and including the next NUL byte; what came before the
    // server closed the connection when no NUL comes. Throws when the server
    // neither answers nor closes within the limit.
    std::string ReadFrame(std::chrono::milliseconds limit = 60s);
    // The same up to and including the next end byte.
    std::string ReadFrame(char end, std::chrono::milliseconds limit = 60s);
    // Every byte until the server closes the connection (throws after limit).
    std::string ReadToEnd(std::chrono::milliseconds limit = 60s);
    // The answer's text up to its NUL byte; "<send failed>" when the request
    // could not be sent.
    std::string Ask(const std::string& request, std::chrono::milliseconds limit = 60s);
    // Whether the server closes the connection with nothing more sent.
    bool ServerCloses(std::chrono::milliseconds limit = 60s);

    // Tells the server that nothing more comes, keeping the read side open.
    void ShutdownWrite();
    void Close();
    // Goes away with a reset rather than a close.
    void Reset();

private:
    // One byte, or false at the end of the stream; throws after the limit.
    bool ReadByte(char& c, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
};

// One request on a connection of its own, as the PMS sends it.
PmsAnswer Ask(uint16_t port, const std::string& request, std::chrono::milliseconds limit = 60s);
// Sends request and its NUL byte; every byte received until the server
// closes the connection.
std::string Roundtrip(uint16_t port, const std::string& request, std::chrono::milliseconds limit = 60s);

// A listening socket on all addresses that keeps a port taken while it
// lives; it accepts nobody.
class PortHolder {
public:
    // Any free port when port is 0; throws std::runtime_error when the port
    // cannot be taken.
    explicit PortHolder(uint16_t port = 0);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Whether something accepts connections on the port.
bool Listening(uint16_t port);
// A port that nothing listens on just now.
uint16_t FreePort();
// Whether the port can be bound on all addresses just now.
bool PortFree(uint16_t port);

} // namespace testsupport
