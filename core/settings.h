// Emulation settings: zero-filled and given fixed values at start-up; later
// changed only by the ROM loader, the title fixes and the menus.
#pragma once
#include <cstdint>

struct SSettings {
    uint8_t APUEnabled;
    uint8_t Shutdown;  // idle-loop skipping allowed
    uint8_t SoundSkipMethod;
    int32_t H_Max;  // cycles per scanline
    int32_t HBlankStart;
    uint8_t DisableIRQ;
    uint8_t PortsSwapped;
    uint8_t PAL;
    uint8_t AssumeInterleaved;
    uint8_t RejectInterleaved;
    uint8_t MultiTapRequested;
    uint8_t MouseRequested;
    uint8_t SuperScopeRequested;
    int32_t InitialPortOption;
    uint8_t MultiTapEnabled;
    uint8_t SuperScopeEnabled;
    uint8_t MouseEnabled;
    uint8_t SuperFXEnabled;
    uint8_t DSP1Enabled;
    uint8_t SA1Enabled;
    uint8_t EnvelopeReadout;
    uint8_t EchoOff;
    uint8_t MasterVolumeOff;
    uint8_t SoundSync;
    uint8_t SixteenBitOutput;
    uint8_t Transparency;
    uint8_t HiResOutput;
    uint8_t WindowsOff;
    uint8_t HDMADisabled;
    uint8_t ShowFrameRate;
    uint8_t NMIOnEnableFix;
    uint8_t BG3ScrollFix;
    uint8_t SuperFXLineBudgetFix;
    int32_t AutoSaveSeconds;
};

extern SSettings Settings;

// Zero the record and store the start-up values (first step of the core start-up).
void KvrSetStartupSettings();
