// What the program prints around every end-to-end run on the simulated machine.
#pragma once

#include <string>

namespace txptest {

inline const std::string kBanner =
    "\nTXP4xxx NOVRAM and FLASH Programming Utility Version 1.05\n"
    "Simulated PC, machine directory txpsim\n\n";

inline const std::string kMenu =
    "\nOptions:\nL = Write NOVRAM\nF = Write Flash\nA = Write NOVRAM and Flash"
    "\nD = Copy NOVRAM to file NX4xNVRM.SAV\nW = Copy Flash to file NX4xROM.SAV"
    "\nU = Update Bios NOVRAM Defaults\nS = Display Serial Number"
    "\nV = Display Current BIOS Version\nC = Verify Flash\n\nEnter Option: ";

}  // namespace txptest
