// Shared helpers for the test programs.
#pragma once
#include <cstdint>
#include <string>

// The core start-up without a front end: settings, memory, sound unit,
// picture buffers and renderer tables. Safe to call more than once.
void KvrTestStartMachine();

// Path of a file under the shared test-ROM corpus, or "" when the corpus is absent.
std::string KvrCorpusPath(const std::string& relative);
