// The simulated PC's adapter behind the C interface that the emulator's
// device calls: the same RegisterWindow, Eeprom93C56, JedecFlash and ChipFile
// that the simulator builds for a machine directory, with the chips' settings
// the simulator gives a device without faults.
#include "txp_adapter_model.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "platform/sim/chip_file.h"
#include "platform/sim/eeprom_93c56.h"
#include "platform/sim/jedec_flash.h"
#include "platform/sim/register_window.h"

namespace {

constexpr size_t NVRAM_FILE_SIZE = 256;

txpsim::FlashSettings FlashSettingsFor(uint8_t deviceCode) {
  txpsim::FlashSettings settings;
  settings.deviceCode = deviceCode;
  return settings;
}

}  // namespace

struct TxpAdapterModel {
 public:
  explicit TxpAdapterModel(const TxpAdapterModelSettings& settings)
      : nvram_(settings.nvram_file, NVRAM_FILE_SIZE),
        flash_(settings.flash_file, txpsim::FLASH_SIZE),
        window_(txpsim::Eeprom93C56(nvram_.cells().first<NVRAM_FILE_SIZE>(), {}),
                txpsim::JedecFlash(flash_.cells().first<txpsim::FLASH_SIZE>(),
                                   FlashSettingsFor(settings.flash_device_code)),
                settings.saved_register) {}

  txpsim::RegisterWindow& window() { return window_; }

 private:
  txpsim::ChipFile nvram_;
  txpsim::ChipFile flash_;
  txpsim::RegisterWindow window_;
};

namespace {

TxpAdapterModel* Open(const TxpAdapterModelSettings* settings, char* error, size_t errorSize) {
  try {
    return new TxpAdapterModel(*settings);
  } catch (const std::exception& failure) {
    std::snprintf(error, errorSize, "%s", failure.what());
    return nullptr;
  }
}

void Close(TxpAdapterModel* model) { delete model; }

uint16_t Read(TxpAdapterModel* model, uint8_t offset) {
  return model->window().Read(offset);
}

void Write(TxpAdapterModel* model, uint8_t offset, uint16_t value) {
  model->window().Write(offset, value);
}

constexpr TxpAdapterModelApi API = {TXP_ADAPTER_MODEL_API_VERSION, Open, Close, Read, Write};

}  // namespace

extern "C" [[gnu::visibility("default")]] const TxpAdapterModelApi* txp_adapter_model_api() {
  return &API;
}
