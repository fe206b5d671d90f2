// The factory NOVRAM built into the simulator is what the sample files give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/factory_contents.h"
#include "program_state.h"
#include "support/nvdef_helpers.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the simulator's factory image against two sources: what the programming helper leaves in
// NvramImage, and the .nvram files of a fresh default machine. The sample text files are checked
// separately for their line ends. The helper reports through the globals status and NvramImage, so
// status is asserted before the image is compared.
struct Adapter {
  const char* name;
  uint16_t ioBase;
  int generation;
};
const Adapter DEFAULT_ADAPTERS[] = {{"adapter0", 0x300, 1}, {"adapter1", 0x400, 2}};

Bytes AsBytes(const std::array<uint8_t, 256>& image) { return Bytes(image.begin(), image.end()); }

uint32_t StoredSerial(const Bytes& image) {
  // The bytes are not in address order: 0x17 is the highest, 0x19 the middle and 0x18 the lowest.
  // Serial 1345001 is 0x1485E9, so 0x17 holds 0x14, 0x19 holds 0x85 and 0x18 holds 0xE9.
  return static_cast<uint32_t>(image[0x17] << 16 | image[0x19] << 8 | image[0x18]);
}

uint8_t ByteSum(const Bytes& image) {
  uint8_t sum = 0;
  for (uint8_t byte : image) {
    // The cast keeps the sum modulo 256, so an image whose checksum balances it gives 0.
    sum = static_cast<uint8_t>(sum + byte);
  }
  return sum;
}

TEST(FactoryNvramImage, IsWhatTheSampleFilesProduce) {
  txptest::TempDir dir;
  txptest::TestMachine machine;
  ASSERT_TRUE(machine.opened());
  txptest::CopyExamples();
  for (const Adapter& adapter : DEFAULT_ADAPTERS) {
    for (uint32_t serialNumber : {12345u, 1345001u, 2599999u}) {
      SCOPED_TRACE(std::string(adapter.name) + " serial " + std::to_string(serialNumber));
      txptest::ProgramAdapterNvram(adapter.ioBase, 2 == adapter.generation, serialNumber);
      ASSERT_EQ(STATUS_OK, status);
      EXPECT_EQ(AsBytes(txpsim::FactoryNvramImage(adapter.generation, serialNumber)),
                Bytes(NvramImage, NvramImage + NVRAM_IMAGE_SIZE));
    }
  }
}

TEST(FactoryNvramImage, DefaultMachineStartsWithItAndASerialForEachAdapter) {
  txptest::TempDir dir;
  txptest::TestMachine machine;
  ASSERT_TRUE(machine.opened());
  std::vector<uint32_t> serials;
  for (const Adapter& adapter : DEFAULT_ADAPTERS) {
    SCOPED_TRACE(adapter.name);
    Bytes nvram = txptest::ReadBytes(machine.dir() / (std::string(adapter.name) + ".nvram"));
    ASSERT_EQ(256u, nvram.size());
    EXPECT_EQ(0, ByteSum(nvram));
    // The test does not know the serial beforehand, so it reads it from the file and rebuilds the
    // whole image around it.
    EXPECT_EQ(AsBytes(txpsim::FactoryNvramImage(adapter.generation, StoredSerial(nvram))), nvram);
    serials.push_back(StoredSerial(nvram));
  }
  EXPECT_NE(serials[0], serials[1]);
}

TEST(FactoryNvramImage, SampleFilesAreDosText) {
  for (const char* name : {"nvramfc.def", "nvramfc.dat", "nvram46.def", "nvram46.dat"}) {
    SCOPED_TRACE(name);
    std::string text = txptest::ReadFile(txptest::ExamplesDir() / name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    for (size_t i = text.find('\n'); std::string::npos != i; i = text.find('\n', i + 1)) {
      EXPECT_EQ('\r', text[i - 1]) << "line end at byte " << i;
    }
  }
}

}  // namespace
