/* The simulated machine's adapter (its register window, 93C56 EEPROM and JEDEC
 * flash, the chips' cells in chip files) as a C interface, so that a device
 * model written in C, QEMU's, drives the very code the simulated PC runs.
 * The library is loaded at run time: the emulator is built once, while the
 * adapter's code is rebuilt with the program that it is checked against. */
#ifndef TXP_ADAPTER_MODEL_H
#define TXP_ADAPTER_MODEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Changed whenever the table below changes, so that an emulator and a model
 * built apart refuse each other instead of calling through the wrong slot. */
#define TXP_ADAPTER_MODEL_API_VERSION 1

/* The symbol the emulator looks up in the library. */
#define TXP_ADAPTER_MODEL_API_SYMBOL "txp_adapter_model_api"

typedef struct TxpAdapterModel TxpAdapterModel;

typedef struct TxpAdapterModelSettings {
    const char *nvram_file; /* 256 bytes; created erased when missing */
    const char *flash_file; /* 131,072 bytes; created erased when missing */
    uint8_t flash_device_code; /* 0x20 uniform sectors, 0x6D boot sectors */
    uint16_t saved_register;   /* REG_SAVED's power-on value */
} TxpAdapterModelSettings;

typedef struct TxpAdapterModelApi {
    uint32_t version;
    /* Null on failure, with the reason (naming the file) in error. */
    TxpAdapterModel *(*open)(const TxpAdapterModelSettings *settings,
                             char *error, size_t error_size);
    void (*close)(TxpAdapterModel *model);
    /* offset: from the window base, 0-255; 16-bit port cycles. */
    uint16_t (*read)(TxpAdapterModel *model, uint8_t offset);
    void (*write)(TxpAdapterModel *model, uint8_t offset, uint16_t value);
} TxpAdapterModelApi;

typedef const TxpAdapterModelApi *(*TxpAdapterModelApiFunction)(void);

const TxpAdapterModelApi *txp_adapter_model_api(void);

#ifdef __cplusplus
}
#endif

#endif
