# The devices of the emulator the kernel test boots: the i440FX PC (with its
# serial ports) and the adapter.
CONFIG_I440FX=y
CONFIG_TXP4XXX=y
