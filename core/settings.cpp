/*
 * Clears the one global settings record, then stores the start-up values that differ from zero.
 */
#include "core/settings.h"

#include <cstring>

SSettings Settings;

void KvrSetStartupSettings() {
    std::memset(&Settings, 0, sizeof Settings);
    Settings.APUEnabled = 1;
    Settings.Shutdown = 1;
    Settings.H_Max = 1364;  // master cycles per line: 341 dots of 4
    Settings.SixteenBitOutput = 1;
    Settings.Transparency = 1;
    Settings.AutoSaveSeconds = 30;
    if (Settings.Transparency) Settings.SixteenBitOutput = 1;
    // Needs H_Max first: 1364 * 256 / 341 = 1024.
    Settings.HBlankStart = Settings.H_Max * 256 / 341;
}
