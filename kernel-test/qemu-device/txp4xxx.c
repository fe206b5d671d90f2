/*
 * Norvex TXP4xxx PCI host adapter, as far as its NOVRAM and flash BIOS go:
 * the register window in a 256-port I/O BAR, behind it the 93C56 EEPROM and
 * the 128 KB JEDEC flash. The window and the chips are txpflash's simulated
 * adapter, loaded from the shared library the "model" property names, so a
 * guest's adapter behaves exactly as the simulated PC's does and keeps its
 * chips in the same chip files.
 *
 *   -device txp4xxx,model=libtxp_adapter_model.so,generation=1,
 *           nvram-file=a.nvram,flash-file=a.flash[,flash-device-code=0x6d]
 *           [,subsystem-id=N][,subsystem-vendor-id=N][,saved-register=N]
 *           [,vanish-after=N]
 *
 * vanish-after makes the card stop answering after that many accesses to
 * its window, as a card pulled from its slot: reads give all ones, writes
 * are lost, the chips keep what they held.
 */

#include "qemu/osdep.h"
#include "qemu/error-report.h"
#include "qemu/module.h"
#include "qapi/error.h"
#include "hw/pci/pci.h"
#include "hw/qdev-properties.h"
#include "qom/object.h"

#include <dlfcn.h>

#include "txp_adapter_model.h"

#define TYPE_TXP4XXX "txp4xxx"
OBJECT_DECLARE_SIMPLE_TYPE(Txp4xxxState, TXP4XXX)

#define TXP_VENDOR_ID_NORVEX 0x1f3a
#define TXP_DEVICE_ID_TXP4500 0x4500 /* generation 1 */
#define TXP_DEVICE_ID_NXA4600 0x4600 /* generation 2 */
#define TXP_WINDOW_PORTS 256
#define TXP_PORT_WIDTH 2 /* the registers are decoded as 16-bit ports */
#define TXP_NOT_ANSWERING 0xffffffffu
#define TXP_NEVER UINT64_MAX

struct Txp4xxxState {
    PCIDevice parent_obj;
    MemoryRegion window;

    char *model_path;
    char *nvram_file;
    char *flash_file;
    uint8_t generation;
    uint16_t subsystem_id; /* 0: the generation */
    uint16_t subsystem_vendor_id;
    uint8_t flash_device_code;
    uint16_t saved_register;
    uint64_t vanish_after;

    void *library;
    const TxpAdapterModelApi *api;
    TxpAdapterModel *model;
    uint64_t accesses;
    bool gone;
    bool width_reported;
};

/* Counted as the simulated machine counts towards vanish_after: the access
 * that finds the count reached is the first one the card no longer takes. */
static bool txp_answers(Txp4xxxState *s)
{
    if (s->gone) {
        return false;
    }
    if (s->accesses == s->vanish_after) {
        s->gone = true;
        return false;
    }
    s->accesses++;
    return true;
}

/* A driver that reaches the registers in bytes or double words would be
 * driving a different card; say so once on the emulator's standard error,
 * which the test reads. */
static bool txp_width_ok(Txp4xxxState *s, hwaddr offset, unsigned size,
                         const char *what)
{
    if (size == TXP_PORT_WIDTH && offset % TXP_PORT_WIDTH == 0) {
        return true;
    }
    if (!s->width_reported) {
        error_report("txp4xxx %s: %u-byte %s at offset 0x%02" HWADDR_PRIx
                     "; the registers take aligned 16-bit cycles only",
                     s->nvram_file, size, what, offset);
        s->width_reported = true;
    }
    return false;
}

static uint64_t txp_window_read(void *opaque, hwaddr offset, unsigned size)
{
    Txp4xxxState *s = opaque;

    if (!txp_width_ok(s, offset, size, "read") || !txp_answers(s)) {
        return TXP_NOT_ANSWERING;
    }
    return s->api->read(s->model, offset);
}

static void txp_window_write(void *opaque, hwaddr offset, uint64_t value,
                             unsigned size)
{
    Txp4xxxState *s = opaque;

    if (!txp_width_ok(s, offset, size, "write") || !txp_answers(s)) {
        return;
    }
    s->api->write(s->model, offset, value);
}

static const MemoryRegionOps txp_window_ops = {
    .read = txp_window_read,
    .write = txp_window_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    /* Every width reaches the callbacks, so that a wrong one is seen. */
    .valid = { .min_access_size = 1, .max_access_size = 4 },
    .impl = { .min_access_size = 1, .max_access_size = 4 },
};

static bool txp_load_model(Txp4xxxState *s, Error **errp)
{
    TxpAdapterModelApiFunction api_function;

    s->library = dlopen(s->model_path, RTLD_NOW | RTLD_LOCAL);
    if (!s->library) {
        error_setg(errp, "txp4xxx: cannot load the model: %s", dlerror());
        return false;
    }
    api_function = (TxpAdapterModelApiFunction)dlsym(
        s->library, TXP_ADAPTER_MODEL_API_SYMBOL);
    if (!api_function) {
        error_setg(errp, "txp4xxx: %s has no %s", s->model_path,
                   TXP_ADAPTER_MODEL_API_SYMBOL);
        return false;
    }
    s->api = api_function();
    if (s->api->version != TXP_ADAPTER_MODEL_API_VERSION) {
        error_setg(errp, "txp4xxx: %s has interface version %u, this "
                   "device needs %u", s->model_path, s->api->version,
                   TXP_ADAPTER_MODEL_API_VERSION);
        return false;
    }
    return true;
}

static bool txp_open_chips(Txp4xxxState *s, Error **errp)
{
    char reason[512];
    TxpAdapterModelSettings settings = {
        .nvram_file = s->nvram_file,
        .flash_file = s->flash_file,
        .flash_device_code = s->flash_device_code,
        .saved_register = s->saved_register,
    };

    s->model = s->api->open(&settings, reason, sizeof(reason));
    if (!s->model) {
        error_setg(errp, "txp4xxx: %s", reason);
        return false;
    }
    return true;
}

static void txp_set_identity(Txp4xxxState *s)
{
    uint8_t *config = s->parent_obj.config;
    uint16_t device_id = s->generation == 1 ? TXP_DEVICE_ID_TXP4500
                                            : TXP_DEVICE_ID_NXA4600;
    uint16_t subsystem_id = s->subsystem_id ? s->subsystem_id : s->generation;

    pci_config_set_device_id(config, device_id);
    pci_set_word(config + PCI_SUBSYSTEM_VENDOR_ID, s->subsystem_vendor_id);
    pci_set_word(config + PCI_SUBSYSTEM_ID, subsystem_id);
}

static void txp_realize(PCIDevice *pdev, Error **errp)
{
    Txp4xxxState *s = TXP4XXX(pdev);

    if (s->generation != 1 && s->generation != 2) {
        error_setg(errp, "txp4xxx: generation must be 1 or 2");
        return;
    }
    if (!s->model_path || !s->nvram_file || !s->flash_file) {
        error_setg(errp, "txp4xxx: model, nvram-file and flash-file are "
                   "required");
        return;
    }
    if (!txp_load_model(s, errp) || !txp_open_chips(s, errp)) {
        return;
    }
    txp_set_identity(s);
    memory_region_init_io(&s->window, OBJECT(s), &txp_window_ops, s,
                          "txp4xxx-window", TXP_WINDOW_PORTS);
    pci_register_bar(pdev, 0, PCI_BASE_ADDRESS_SPACE_IO, &s->window);
}

static void txp_exit(PCIDevice *pdev)
{
    Txp4xxxState *s = TXP4XXX(pdev);

    if (s->model) {
        s->api->close(s->model);
        s->model = NULL;
    }
    if (s->library) {
        dlclose(s->library);
        s->library = NULL;
    }
}

static Property txp_properties[] = {
    DEFINE_PROP_STRING("model", Txp4xxxState, model_path),
    DEFINE_PROP_STRING("nvram-file", Txp4xxxState, nvram_file),
    DEFINE_PROP_STRING("flash-file", Txp4xxxState, flash_file),
    DEFINE_PROP_UINT8("generation", Txp4xxxState, generation, 1),
    DEFINE_PROP_UINT16("subsystem-id", Txp4xxxState, subsystem_id, 0),
    DEFINE_PROP_UINT16("subsystem-vendor-id", Txp4xxxState,
                       subsystem_vendor_id, TXP_VENDOR_ID_NORVEX),
    DEFINE_PROP_UINT8("flash-device-code", Txp4xxxState, flash_device_code,
                      0x20),
    DEFINE_PROP_UINT16("saved-register", Txp4xxxState, saved_register, 0),
    DEFINE_PROP_UINT64("vanish-after", Txp4xxxState, vanish_after, TXP_NEVER),
    DEFINE_PROP_END_OF_LIST(),
};

static void txp_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = txp_realize;
    k->exit = txp_exit;
    k->vendor_id = TXP_VENDOR_ID_NORVEX;
    k->device_id = TXP_DEVICE_ID_TXP4500;
    k->class_id = PCI_CLASS_STORAGE_SCSI;
    dc->desc = "Norvex TXP4xxx host adapter (NOVRAM and flash BIOS)";
    set_bit(DEVICE_CATEGORY_STORAGE, dc->categories);
    device_class_set_props(dc, txp_properties);
}

static const TypeInfo txp_info = {
    .name = TYPE_TXP4XXX,
    .parent = TYPE_PCI_DEVICE,
    .instance_size = sizeof(Txp4xxxState),
    .class_init = txp_class_init,
    .interfaces = (InterfaceInfo[]) {
        { INTERFACE_CONVENTIONAL_PCI_DEVICE },
        { },
    },
};

static void txp_register_types(void)
{
    type_register_static(&txp_info);
}

type_init(txp_register_types)
