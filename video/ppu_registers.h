// The picture processor's register file, $2100-$213F (the rest of the
// register area is decoded in core/bus.cpp).
#pragma once
#include <cstdint>

struct SLayerRegs {
    uint16_t MapBase;  // VRAM word address
    uint16_t ScrollH;  // then ScrollV, as in the line record
    uint16_t ScrollV;
    uint8_t BigTiles;
    uint16_t TileBase;  // VRAM word address
    uint16_t MapSize;
};

struct SOBJ {
    int16_t HPosition;
    uint16_t VPosition;
    uint16_t TileName;
    uint8_t VFlipped;
    uint8_t HFlipped;
    uint8_t PriorityLevel;
    uint8_t PaletteNumber;
    uint8_t LargeSize;  // the raw masked bit of the high table
};

struct SPPU {
    uint8_t BGMode;
    uint8_t BG3Priority;
    uint8_t Brightness;
    uint8_t GHight;
    uint8_t GInc;
    uint16_t GAddress;
    uint16_t GMask1;
    uint16_t GFullGraphicCount;
    uint16_t GShift;
    SLayerRegs Layer[4];
    uint8_t CGFLIP;
    uint16_t CGDATA[256];
    uint8_t FirstSprite;
    SOBJ OBJ[128];
    uint8_t OAMPriorityRotation;
    uint16_t OAMAddr;
    uint8_t OAMFlip;
    uint16_t IRQVBeamPos;
    uint16_t IRQHBeamPos;
    uint16_t VBeamPosLatched;
    uint16_t HBeamPosLatched;
    uint8_t HBeamFlip;
    uint8_t VBeamFlip;
    uint8_t HVBeamCounterLatched;
    int16_t MatrixA, MatrixB, MatrixC, MatrixD;
    int16_t CentreX, CentreY;
    uint8_t CGADD;
    uint8_t FixedColourRed, FixedColourGreen, FixedColourBlue;
    uint16_t SavedOAMAddr;
    uint16_t ScreenHeight;
    uint32_t WRAM;
    uint8_t BG_Forced;
    uint8_t ForcedBlanking;
    uint8_t OBJSizeSelect;
    uint16_t OBJNameBase;
    uint8_t OAMReadFlip;
    uint8_t OAMData[544];
    uint8_t VTimerEnabled, HTimerEnabled;
    int16_t HTimerPosition;
    uint8_t Mosaic;
    uint8_t BGMosaic[4];
    uint8_t Mode7HFlip, Mode7VFlip, Mode7Repeat;
    uint8_t Window1Left, Window1Right, Window2Left, Window2Right;
    uint8_t ClipWindowOverlapLogic[6];
    uint8_t ClipWindow1Enable[6], ClipWindow2Enable[6];
    uint8_t ClipWindow1Inside[6], ClipWindow2Inside[6];
    uint8_t RecomputeClipWindows;
    uint8_t RangeOver;  // $213E bits 6 and 7 for this frame: too many sprites, too many slivers
    uint8_t TimeOver;
    uint8_t CGFLIPRead;
    uint16_t OBJNameSelect;
    uint8_t Need16x8Mulitply;
};

extern SPPU PPU;

void KvrWritePPURegister(uint8_t value, uint16_t address);
// The writer of one register, for a DMA channel that looks its ports up once:
// the same as KvrWritePPURegister at that address.
using KvrRegisterWriter = void (*)(uint8_t value, uint16_t address);
KvrRegisterWriter KvrPPUWriterFor(uint16_t address);
// count bytes of a general DMA into the VRAM data ports, as that many writes
// to them: byte n (n from first) is bank[index], index moving by step within
// its 16 bits, and goes to $2119 when highOf[n & unitMask] is 1, else to
// $2118. Returns the index after the last byte.
uint16_t KvrWriteVRAMRun(const uint8_t* bank, uint16_t index, int step, const uint8_t* highOf,
                         uint32_t unitMask, uint32_t first, uint32_t count);
uint8_t KvrReadPPURegister(uint16_t address);
void KvrResetVideoRegisters();
void KvrRefreshColours();
void KvrFlushPendingLines();
