// pms-request: sends one request to Strevan the way a PMS does (the request
// text in UTF-8 and one NUL byte) and prints the answer up to its NUL byte.
//
//   pms-request [OPTIONS] [FILE]        request text from FILE, or stdin
//   pms-request issue [OPTIONS] --building 00 --floor 01 --room 01
//               --checkin "2016-03-23 14:00:00" --checkout "2016-03-25 12:00:00"
//               [--copy] [--keep-open 0|1] [--guest NAME] [--register ID]
//   pms-request read [OPTIONS]
//   pms-request erase [OPTIONS]
//   pms-request --fias --port P [OPTIONS] [FILE]
//                                       one FIAS record (KR|K#1|...|) from FILE,
//                                       or stdin, sent once the link opened
//
// OPTIONS: --host H (127.0.0.1), --port P (8886), --timeout SECONDS (30),
// --dry-run (print the request instead of sending it).

#include <asio.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildConfig.h"

namespace {

constexpr int ExitAnswered = 0;
constexpr int ExitUsage = 1;
constexpr int ExitNoAnswer = 3;
constexpr int ExitTimedOut = 4;

const char* const UsageText =
    "Usage:\n"
    "  pms-request [OPTIONS] [FILE]      send the request text of FILE (or standard input)\n"
    "  pms-request issue [OPTIONS] --building B --floor F --room R\n"
    "              --checkin \"YYYY-MM-DD hh:mm:ss\" --checkout \"YYYY-MM-DD hh:mm:ss\"\n"
    "              [--copy] [--keep-open 0|1] [--guest NAME] [--register ID]\n"
    "  pms-request read [OPTIONS]        read the card on the encoder\n"
    "  pms-request erase [OPTIONS]       erase the card on the encoder\n"
    "  pms-request --fias --port P [OPTIONS] [FILE]\n"
    "                                    send the FIAS record of FILE (or standard input),\n"
    "                                    such as KR|K#1|KC1|KTN|RN206|...|, once the link opened\n"
    "  pms-request --help | --version\n"
    "Options:\n"
    "  --host H           server address (default 127.0.0.1)\n"
    "  --port P           server port (default 8886)\n"
    "  --timeout SECONDS  give up after this long without an answer (default 30)\n"
    "  --dry-run          print the request instead of sending it\n"
    "The answer is printed up to its NUL byte, followed by a line break; a FIAS\n"
    "answer is printed as its record, without STX and ETX.\n"
    "Exit status: 0 answered, 1 usage error, 3 no answer, 4 timed out.\n";

class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TNoAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TOptions {
    std::string host = "127.0.0.1";
    std::string port = "8886";
    double timeoutSeconds = 30;
    bool dryRun = false;
    bool fias = false;      // one FIAS record on a FIAS link
    bool portGiven = false; // the FIAS port has no default
    std::string command;    // issue, read, erase, or empty for a file
    std::string file;       // empty or "-" for standard input
    std::map<std::string, std::string> values;
    bool copy = false;
};

std::string EscapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        unsigned min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= extra) {
            return false; // cut off
        }
        unsigned code = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (b & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    const auto valueOf = [&](int& i) -> std::string {
        if (i + 1 >= argc) {
            throw TUsageError(std::string(argv[i]) + " needs a value.");
        }
        return argv[++i];
    };
    static const char* const IssueValues[] = {"--building", "--floor", "--room",     "--checkin",
                                              "--checkout", "--guest", "--register", "--keep-open"};
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host") {
            options.host = valueOf(i);
        } else if (arg == "--port") {
            options.port = valueOf(i);
            options.portGiven = true;
            char* end = nullptr;
            const long port = std::strtol(options.port.c_str(), &end, 10);
            if (options.port.empty() || *end != '\0' || port < 1 || port > 65535) {
                throw TUsageError("--port needs a number from 1 to 65535.");
            }
        } else if (arg == "--timeout") {
            const std::string text = valueOf(i);
            char* end = nullptr;
            options.timeoutSeconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(options.timeoutSeconds > 0)) {
                throw TUsageError("--timeout needs a number of seconds above 0.");
            }
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--fias") {
            options.fias = true;
        } else if (arg == "--copy") {
            options.copy = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << UsageText;
            std::exit(ExitAnswered);
        } else if (arg == "--version") {
            std::cout << "pms-request " << buildconfig::Version << '\n';
            std::exit(ExitAnswered);
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            bool known = false;
            for (const char* name : IssueValues) {
                if (arg == name) {
                    options.values[arg.substr(2)] = valueOf(i);
                    known = true;
                }
            }
            if (!known) {
                throw TUsageError("Unknown option " + arg + ".");
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() > 1) {
        throw TUsageError("Give at most one FILE or command.");
    }
    if (!positional.empty()) {
        const std::string& first = positional.front();
        if (first == "issue" || first == "read" || first == "erase") {
            options.command = first;
        } else {
            options.file = first;
        }
    }
    if (options.command != "issue" && (!options.values.empty() || options.copy)) {
        throw TUsageError("The card options belong to the issue command.");
    }
    if (options.fias && !options.command.empty()) {
        throw TUsageError("--fias sends the record of a FILE or standard input, not a command.");
    }
    if (options.fias && !options.portGiven) {
        throw TUsageError("--fias needs --port, the port of [Fias] PortNo.");
    }
    return options;
}

// The date and the time of "YYYY-MM-DD hh:mm:ss", split at the first blank.
std::pair<std::string, std::string> SplitDateTime(const std::string& option, const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= text.size()) {
        throw TUsageError("--" + option + " needs a date and a time, as \"2016-03-23 14:00:00\".");
    }
    return {text.substr(0, space), text.substr(text.find_first_not_of(' ', space))};
}

std::string BuildIssueRequest(const TOptions& options) {
    const auto get = [&](const std::string& name, bool required) {
        const auto it = options.values.find(name);
        if (it == options.values.end()) {
            if (required) {
                throw TUsageError("issue needs --" + name + ".");
            }
            return std::string();
        }
        return it->second;
    };
    const auto [inDate, inTime] = SplitDateTime("checkin", get("checkin", true));
    const auto [outDate, outTime] = SplitDateTime("checkout", get("checkout", true));
    // The server reads the children by position; the names are for people.
    const std::pair<const char*, std::string> children[] = {
        {"RegisterId", get("register", false)},
        {"BuildingCode", get("building", true)},
        {"FloorCode", get("floor", true)},
        {"RoomCode", get("room", true)},
        {"GuestName", get("guest", false)},
        {"CheckInDate", inDate},
        {"CheckInTime", inTime},
        {"CheckOutDate", outDate},
        {"CheckOutTime", outTime},
        {"IsCopy", options.copy ? "1" : "0"},
    };
    std::string xml = "<DoorRequest type=\"IssueCard\"><RequestID/>";
    for (const auto& [name, value] : children) {
        xml += std::string("<") + name + ">" + EscapeXml(value) + "</" + name + ">";
    }
    if (options.values.count("keep-open")) {
        xml += "<KeepConnectionOpen>" + EscapeXml(options.values.at("keep-open")) + "</KeepConnectionOpen>";
    }
    xml += "</DoorRequest>";
    return xml;
}

constexpr char Stx = '\x02';
constexpr char Etx = '\x03';

// The record as typed: a file's line break and the framing bytes around it
// are not part of it, and none may be inside it.
std::string FiasRecord(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.size() >= 2 && text.front() == Stx && text.back() == Etx) {
        text = text.substr(1, text.size() - 2);
    }
    if (text.find_first_of(std::string{Stx, Etx}) != std::string::npos) {
        throw TUsageError("The FIAS record holds an STX or ETX byte, which would end it early.");
    }
    return text;
}

// Runs the exchange for the time-out at most: its answer, or why there is none.
std::string RunForAnswer(asio::io_context& io, const TOptions& options,
                         const std::optional<std::string>& answer, const std::string& failure) {
    io.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(options.timeoutSeconds)));
    if (answer) {
        return *answer;
    }
    if (!failure.empty()) {
        throw TNoAnswer(failure);
    }
    std::ostringstream text;
    text << "No answer from " << options.host << ":" << options.port << " within " << options.timeoutSeconds
         << " s.";
    throw TTimedOut(text.str());
}

std::string ReadRequest(const TOptions& options) {
    if (options.command == "issue") {
        return BuildIssueRequest(options);
    }
    if (options.command == "read") {
        return "<DoorRequest type=\"ReadCard\"><RequestID/></DoorRequest>";
    }
    if (options.command == "erase") {
        return "<DoorRequest type=\"EraseCard\"><RequestID/></DoorRequest>";
    }
    std::string text;
    if (options.file.empty() || options.file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(options.file, std::ios::binary);
        if (!in) {
            throw TUsageError("Cannot read " + options.file + ".");
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (options.fias) {
        return FiasRecord(text);
    }
    if (text.find('\0') != std::string::npos) {
        throw TUsageError("The request holds a NUL byte, which would end it early.");
    }
    return text;
}

// Resolves the host and connects the socket, then runs connected; a failure
// goes to fail. Both are kept until the loop runs them.
template <class TFail, class TConnected>
void Connect(asio::ip::tcp::resolver& resolver, asio::ip::tcp::socket& socket, const TOptions& options,
             TFail fail, TConnected connected) {
    resolver.async_resolve(
        options.host, options.port,
        [&socket, &options, fail, connected](const asio::error_code& ec, const auto& endpoints) {
            if (ec) {
                return fail("Cannot resolve " + options.host, ec);
            }
            asio::async_connect(
                socket, endpoints, [&options, fail, connected](const asio::error_code& ec, const auto&) {
                    if (ec) {
                        return fail("Cannot connect to " + options.host + ":" + options.port, ec);
                    }
                    connected();
                });
        });
}

std::string Exchange(const TOptions& options, const std::string& request) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    const std::string frame = request + '\0';
    std::string input;
    std::optional<std::string> answer;
    std::string failure;

    const auto fail = [&](const std::string& what, const asio::error_code& ec) {
        failure = what + ": " + ec.message();
    };
    Connect(resolver, socket, options, fail, [&] {
        asio::async_write(socket, asio::buffer(frame), [&](const asio::error_code& ec, std::size_t) {
            if (ec) {
                return fail("Sending the request failed", ec);
            }
            asio::async_read_until(
                socket, asio::dynamic_buffer(input), '\0', [&](const asio::error_code& ec, std::size_t n) {
                    if (!ec) {
                        answer = input.substr(0, n - 1);
                    } else if (ec == asio::error::eof && input.empty()) {
                        failure = "The connection ended without an answer.";
                    } else if (ec == asio::error::eof) {
                        failure = "The connection ended in the middle of an answer (" +
                                  std::to_string(input.size()) + " bytes without the closing NUL byte).";
                    } else {
                        fail("Reading the answer failed", ec);
                    }
                });
        });
    });
    return RunForAnswer(io, options, answer, failure);
}

// Reads the link's opening up to its LA, sends the record and gives the
// next record that comes, without its STX and ETX.
std::string ExchangeFias(const TOptions& options, const std::string& record) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    const std::string frame = Stx + record + Etx;
    std::string input;
    bool opened = false;
    std::optional<std::string> answer;
    std::string failure;

    const auto fail = [&](const std::string& what, const asio::error_code& ec) {
        failure = what + ": " + ec.message();
    };
    std::function<void()> readRecord = [&] {
        asio::async_read_until(
            socket, asio::dynamic_buffer(input), Etx, [&](const asio::error_code& ec, std::size_t n) {
                if (ec == asio::error::eof) {
                    failure =
                        opened ? "The link ended without an answer." : "The link ended before it opened.";
                    return;
                }
                if (ec) {
                    return fail("Reading the link failed", ec);
                }
                std::string text = input.substr(0, n - 1);
                input.erase(0, n);
                if (const auto stx = text.rfind(Stx); stx != std::string::npos) {
                    text.erase(0, stx + 1);
                }
                if (opened) {
                    answer = text;
                    return;
                }
                if (text.rfind("LA", 0) != 0) {
                    return readRecord();
                }
                // The link is open: the record goes out.
                opened = true;
                asio::async_write(socket, asio::buffer(frame), [&](const asio::error_code& ec, std::size_t) {
                    if (ec) {
                        return fail("Sending the record failed", ec);
                    }
                    readRecord();
                });
            });
    };
    Connect(resolver, socket, options, fail, [&] { readRecord(); });
    return RunForAnswer(io, options, answer, failure);
}

} // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseArguments(argc, argv);
        const std::string request = ReadRequest(options);
        if (options.dryRun) {
            std::cout << request << '\n';
            return ExitAnswered;
        }
        if (!IsUtf8(request)) {
            std::cerr << "pms-request: warning: the request is not valid UTF-8; it is sent as it is.\n";
        }
        const std::string answer = options.fias ? ExchangeFias(options, request) : Exchange(options, request);
        std::cout << answer << '\n';
        return ExitAnswered;
    } catch (const TUsageError& e) {
        std::cerr << "pms-request: " << e.what() << "\n\n" << UsageText;
        return ExitUsage;
    } catch (const TTimedOut& e) {
        std::cerr << "pms-request: " << e.what() << '\n';
        return ExitTimedOut;
    } catch (const std::exception& e) {
        std::cerr << "pms-request: " << e.what() << '\n';
        return ExitNoAnswer;
    }
}
