#pragma once

#include <string>
#include <vector>

// Where the machine's serial devices are looked for; tests point these at
// folders of their own.
struct TSerialDeviceRoots {
    std::string Dev = "/dev";
    std::string Sys = "/sys";
};

// The ports the lock settings offer: "COM1" to "COM9", then the serial
// devices of the machine as paths under roots.Dev: the names in
// serial/by-id, then ttyUSB*, ttyACM* and the ttyS* that have a device
// behind them (class/tty/<name>/device under roots.Sys), each group in
// natural order (ttyUSB2 before ttyUSB10). A folder that cannot be read
// adds nothing.
std::vector<std::string> SerialPortNames(const TSerialDeviceRoots& roots = {});
