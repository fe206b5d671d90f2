// The 93C56 three-wire protocol, driven bit by bit through REG_NVRAM.
#pragma once

#include <cstdint>

void NvramDelay();
void NvramDeselect();
