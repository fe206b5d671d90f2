// The record a BIOS update writes after the image it keeps: which adapter the
// image was read from (its PCI location, I/O address and generation), whether
// it is the patched image written before the first erase, and the SHA-256 of
// the image's 131,072 bytes. It is one line of text after the image, so that
// the file stays a flash image (programmed with its first 131,072 bytes) and
// the line can be read with any pager. A file whose line does not read back
// exactly as this program writes it carries no record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adapter_record.h"

constexpr size_t KEPT_DIGEST_SIZE = 65;  // 64 hexadecimal digits and the terminator

struct KeptImageRecord {
  AdapterRecord adapter;  // where the image was read from
  bool patched;           // the update's patched image: written before its first erase
  char sha256[KEPT_DIGEST_SIZE];
};

// "txpflash kept image 1: pci 00:0d.0, i/o 0300, generation 1, patched, sha-256 <64>\n"
constexpr size_t KEPT_RECORD_LENGTH = 142;
constexpr size_t KEPT_TEXT_SIZE = 64;  // DescribeKeptAdapter's text

// The record of image, FLASH_LENGTH bytes, read from adapter.
KeptImageRecord MakeKeptRecord(const AdapterRecord& adapter, const uint8_t* image, bool patched);

// The record's line, KEPT_RECORD_LENGTH characters, in line (terminated).
void FormatKeptRecord(const KeptImageRecord& record, char (&line)[KEPT_RECORD_LENGTH + 1]);

// The record the length bytes after an image hold; false unless they are
// exactly one record's line.
bool ParseKeptRecord(const uint8_t* bytes, size_t length, KeptImageRecord* record);

// The image, FLASH_LENGTH bytes, is the one the record was written for.
bool KeptRecordMatches(const KeptImageRecord& record, const uint8_t* image);

// An adapter's BIOS comes back to the board in the slot it was read from: a
// PCI BIOS may give that board another I/O address after a restart, and a
// board of the other generation in the slot is not the one it belongs to.
bool KeptImageBelongsTo(const KeptImageRecord& record, const AdapterRecord& adapter);

// "the adapter at I/O 0300 (PCI 00:0d.0, generation 1)"
void DescribeAdapter(const AdapterRecord& adapter, char (&text)[KEPT_TEXT_SIZE]);
