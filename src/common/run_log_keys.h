// The run log's key names, one list for the program that writes the log and
// the report that reads it back, so that a key renamed on one side cannot be
// missed on the other.
#pragma once

// Both lines of an adapter.
constexpr const char* LOG_KEY_EVENT = "event";  // LOG_EVENT_BEGIN or LOG_EVENT_END
constexpr const char* LOG_KEY_RUN_ID = "run_id";
constexpr const char* LOG_KEY_TIME = "time";
constexpr const char* LOG_KEY_PROGRAM = "program";
constexpr const char* LOG_KEY_HOST = "host";
constexpr const char* LOG_KEY_STATION = "station";
constexpr const char* LOG_KEY_OPERATOR = "operator";
constexpr const char* LOG_KEY_PLATFORM = "platform";
constexpr const char* LOG_KEY_WHERE = "where";
constexpr const char* LOG_KEY_CWD = "cwd";
constexpr const char* LOG_KEY_IO_ADDRESS = "io_address";
constexpr const char* LOG_KEY_GENERATION = "generation";
constexpr const char* LOG_KEY_OPERATION = "operation";
constexpr const char* LOG_KEY_OPERATION_NAME = "operation_name";
constexpr const char* LOG_KEY_INPUTS = "inputs";

constexpr const char* LOG_EVENT_BEGIN = "begin";
constexpr const char* LOG_EVENT_END = "end";

// The end line.
constexpr const char* LOG_KEY_SERIAL_BEFORE = "serial_before";
constexpr const char* LOG_KEY_SERIAL_AFTER = "serial_after";
constexpr const char* LOG_KEY_SERIAL_TYPED = "serial_typed";
constexpr const char* LOG_KEY_SECOND_CHIP_BEFORE = "second_chip_before";
constexpr const char* LOG_KEY_SECOND_CHIP_AFTER = "second_chip_after";
constexpr const char* LOG_KEY_BIOS_VERSION_BEFORE = "bios_version_before";
constexpr const char* LOG_KEY_BIOS_VERSION_AFTER = "bios_version_after";
constexpr const char* LOG_KEY_OUTPUTS = "outputs";
constexpr const char* LOG_KEY_PROGRAMMED_IMAGE = "programmed_image";
constexpr const char* LOG_KEY_INTENDED_IMAGE = "intended_image";
constexpr const char* LOG_KEY_FLASH_READBACK_SHA256 = "flash_readback_sha256";
constexpr const char* LOG_KEY_VERIFIED = "verified";
constexpr const char* LOG_KEY_STATUS = "status";
constexpr const char* LOG_KEY_FLASH_SECTORS_ERASED = "flash_sectors_erased";
constexpr const char* LOG_KEY_FLASH_SECTORS_SKIPPED = "flash_sectors_skipped";
constexpr const char* LOG_KEY_FLASH_BYTES_PROGRAMMED = "flash_bytes_programmed";
constexpr const char* LOG_KEY_FAILURE = "failure";
constexpr const char* LOG_KEY_STOP_SIGNAL = "stop_signal";
constexpr const char* LOG_KEY_STOP_SIGNAL_NAME = "stop_signal_name";
constexpr const char* LOG_KEY_VERIFIED_BEFORE_STOP = "verified_before_stop";
constexpr const char* LOG_KEY_MESSAGES = "messages";
constexpr const char* LOG_KEY_DURATION = "duration_s";
constexpr const char* LOG_KEY_OPERATOR_WAIT = "operator_wait_s";

// Inside a file entry (inputs, outputs), an image and a failure.
constexpr const char* LOG_KEY_NAME = "name";
constexpr const char* LOG_KEY_SIZE = "size";
constexpr const char* LOG_KEY_SHA256 = "sha256";
constexpr const char* LOG_KEY_VERSION = "version";
constexpr const char* LOG_KEY_CODE = "code";
constexpr const char* LOG_KEY_SECTOR = "sector";
constexpr const char* LOG_KEY_ADDRESS = "address";
constexpr const char* LOG_KEY_FILE = "file";
