// The station's list of approved SHA-256 digests (TXP_APPROVED_IMAGES): when a
// list is loaded, only files whose digest it holds are used as flash images,
// definition files and value files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the list at path, in sha256sum's format ("<64 hex digits>  <name>"
// a line; blank lines and # comments allowed). It must pass the settings
// file's rule: a regular file of the caller's or root's that nobody else can
// write to, not reached through a link. False, with the reason in *why, when
// it cannot be read or a line is no digest line.
bool LoadApprovedDigests(const char* path, std::string* why);

// Whether a list is loaded, and where it came from.
bool ApprovalRequired();
const std::string& ApprovedDigestsFile();

// True when hex (64 lower-case digits) is on the list.
bool DigestApproved(const std::string& hex);

// length bytes as lower-case hexadecimal digits, two a byte.
std::string HexDigest(const uint8_t* digest, size_t length);

// The SHA-256 of size bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const char* bytes, size_t size);

// No list: every file is taken, as when the setting is unset.
void ForgetApprovedDigests();
