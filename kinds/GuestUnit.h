#pragma once

#include <string>

// The current guest as a police device reports it.
struct TGuest {
    std::string RoomNo;
    std::string EnterTime;
    std::string Reserved1; // carried by the device's record, not read here
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;  // a whole number
    std::string Reserved2; // carried by the device's record, not read here
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};
