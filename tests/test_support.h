// Shared helpers for the test programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The core start-up without a front end: settings, memory, sound unit,
// picture buffers and renderer tables. Safe to call more than once.
void KvrTestStartMachine();

// Path of a file under the shared test-ROM corpus, or "" when the corpus is absent.
std::string KvrCorpusPath(const std::string& relative);

// A blank 32 KiB LoROM-class image with its header at $7FC0: the title
// (padded to 21 characters), map byte, cartridge type, size code 8, maker
// $33, a checksum pair the loader accepts and the reset vector $8000.
std::vector<uint8_t> KvrTestCartridge(const char* title, uint8_t map, uint8_t type);
