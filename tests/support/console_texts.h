// What the program prints around every end-to-end run on the simulated machine.
#pragma once

#include <string>

#include "common/version.h"

namespace txptest {

inline const std::string BANNER =
    "\nTXP4xxx NOVRAM and FLASH Programming Utility Version " TXP_VERSION "\n"
    "Simulated PC, machine directory txpsim\n\n";

inline const std::string MENU =
    "\nOptions:\nL = Write NOVRAM\nF = Write Flash\nA = Write NOVRAM and Flash"
    "\nD = Copy NOVRAM to file NX4xNVRM.SAV\nW = Copy Flash to file NX4xROM.SAV"
    "\nU = Update Bios NOVRAM Defaults\nS = Display Serial Number"
    "\nV = Display Current BIOS Version\nC = Verify Flash\n\nEnter Option: ";

// Why an update is refused while flash.tmp holds the whole patched image of
// one that did not end: for the generation-1 adapter at 0300 and the
// generation-2 adapter at 0400 of the default machine.
inline const std::string KEPT_IMAGE_AT_0300 =
    "\nThe update at I/O Address 0300 is not started: flash.tmp holds the whole BIOS image of an "
    "earlier update that did not end\n"
    "Program it with /O flash.tmp /F 0300 and delete it once the flash is verified\n";
inline const std::string KEPT_IMAGE_AT_0400 =
    "\nThe update at I/O Address 0400 is not started: flash.tmp holds the whole BIOS image of an "
    "earlier update that did not end\n"
    "Program it with /O flash.tmp /F 0400 and delete it once the flash is verified\n";

}  // namespace txptest
