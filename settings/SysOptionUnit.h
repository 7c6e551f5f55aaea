#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/PasswordUnit.h"

// The program-wide settings, kept in "Option.ini" beside the program.
class TSysOption {
public:
    // initialPassword applies while the file holds no password.
    explicit TSysOption(std::string fileName, std::optional<std::string> initialPassword = InitialPassword());

    void Load();
    // Writes every key; the password as its digest, none while there is
    // none. Throws platform::EIniWriteError naming the file when a key
    // cannot be written.
    void Save();

    int32_t DoorlockPortNo = 8886;
    int32_t HandPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t PolicePortNo = 8885;
    int32_t MemberPortNo = 8883;
    int32_t ScanPortNo = 8881;
    std::string FileName;
    // The stored form: an Argon2id digest, or a clear value read from an
    // older file (or the initial password) until the next Save. None while
    // neither the file nor the build gives one.
    std::optional<std::string> Password;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    bool WriteLog = true;
    bool AutoReadDoorCard = false;
    std::string PmsServer = "127.0.0.1";
    // The windows' language: empty or "zh" Chinese, "en" English. Read only:
    // the operator's windows never change it.
    std::string Language;
    int32_t PmsServerPort = 9873;

    // Who may talk to the interface. The address listened on ("0.0.0.0"
    // every IPv4 address, "::" every IPv4 and IPv6 address); the peers
    // allowed, comma-separated addresses and CIDR networks (empty:
    // everyone); the most connections at once, the most from one address,
    // and the seconds a connection may go without completing a request (0:
    // no limit).
    std::string ListenAddress = "0.0.0.0";
    std::string AllowedPeers;
    int32_t MaxConnections = 0;
    int32_t MaxConnectionsPerPeer = 0;
    int32_t IdleTimeout = 0;
    // Seconds a peer may take no byte of its answer before it is closed; a
    // value below 1 takes the default. Read only, as the [Database] keys.
    int32_t SendTimeout = 10;

    // [Database]: where the card record store lives (empty: Client.mdb beside
    // the program; a postgresql:// URI: a server shared by several desks) and
    // the desk's name in the issue records (empty: the host name). Read only:
    // an operator sets them by hand.
    std::string DatabaseConnectionString;
    std::string DatabaseWorkstation;
    // Seconds any wait on the store may last (connecting, a lock, a
    // statement); a value below 1 or above 600 takes the default.
    int32_t DatabaseTimeout = 5;
    // Whether the card journal is kept; none when the file says nothing (or
    // nothing that reads as a number): then it is kept where a store is
    // there (JournalWanted).
    std::optional<bool> DatabaseJournal;
    // Days a journal row is kept; a value below 1 or above 36500 takes the
    // default.
    int32_t DatabaseJournalDays = 365;

    // [Fias]: the port of the FIAS key records (0 or less: none) and
    // [FiasRooms]: the PMS's room numbers, each with its "Building,Floor,Room"
    // codes as written. Read only, as the [Database] keys.
    int32_t FiasPortNo = 0;
    std::vector<std::pair<std::string, std::string>> FiasRooms;

private:
    std::optional<std::string> initialPassword_;
};

// Whether the card journal is kept: as [Database] Journal says, or, when it
// says nothing, where a store is there (storeThere: a connection string is
// set or Client.mdb exists).
bool JournalWanted(const TSysOption& settings, bool storeThere);

// The process-wide settings object; set by start-up.
extern TSysOption* SysOption;
