// The bits of RunFlags, the program-wide word that carries the run's mode
// from the command line through every operation.
#pragma once

#include <cstdint>

constexpr uint16_t FLAG_KEEP_SERIAL = 0x0001;       // keep the serial number the NOVRAM holds
constexpr uint16_t FLAG_WRITE_NVRAM = 0x0002;       // /L
constexpr uint16_t FLAG_SAVE_NVRAM = 0x0004;        // /D
constexpr uint16_t FLAG_UPDATE_DEFAULTS = 0x0008;   // /U, operation 'u'
constexpr uint16_t FLAG_ALL_ADAPTERS = 0x0020;      // work on every adapter in table order
constexpr uint16_t FLAG_SAVE_FLASH = 0x0040;        // /W, operation 'w'
constexpr uint16_t FLAG_VERIFY_ONLY = 0x0080;       // operation 'c'
constexpr uint16_t FLAG_IGNORE_SUBSYSTEM = 0x0100;  // /I
constexpr uint16_t FLAG_DUAL_TEST = 0x0200;         // /T: NXA4502 production test
constexpr uint16_t FLAG_WRITE_FLASH = 0x0400;       // /F
constexpr uint16_t FLAG_SECOND_CHIP = 0x0800;       // this adapter's NOVRAM has the 2nd-chip mark
constexpr uint16_t FLAG_GEN2 = 0x1000;              // current adapter is generation 2
constexpr uint16_t FLAG_USER_VALUE_FILE = 0x2000;   // /N
constexpr uint16_t FLAG_QUIET = 0x4000;             // /Q
