// General DMA and HDMA between the A bus and the picture-processor ports.
#pragma once
#include <cstdint>

// Where a channel's HDMA data currently is: a block base and a 16-bit cursor,
// so the data never runs past its bank however long the table is.
struct SHDMAData {
    uintptr_t base;
    uint16_t cursor;
    uint16_t entryStart;  // cursor at the start of the current entry
};

struct SDMA {
    uint8_t ToCPU;
    uint8_t FixedSource;
    uint8_t StepDown;
    uint8_t Pattern;
    uint8_t SourceBank;
    uint16_t SourceAddress;
    uint16_t TableCursor;
    uint8_t PortIndex;
    uint16_t ByteCount;
    uint8_t Indirect;
    uint16_t DataAddress;
    uint8_t DataBank;
    uint8_t OncePerEntry;
    uint8_t LinesLeft;
    uint8_t EntryStart;
    SHDMAData HDMA;
};

extern SDMA DMAChannels[8];

// One general transfer (channel 0-7), run to completion unless HDMA on the
// same channel stops it.
void KvrRunDMAChannel(int channel);
// The transfers of a $420B write, lowest channel first; one that HDMA has
// used by the time its turn comes does not start.
void KvrRunDMAChannels(uint8_t mask);
// Frame start: take the HDMA enable mask and rewind the tables.
void KvrStartHDMA();
// One line's HDMA for the channels in mask; returns the channels still active.
uint8_t KvrRunHDMALine(uint8_t mask);
void KvrResetDMA();
