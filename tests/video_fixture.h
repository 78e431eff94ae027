// Shared set-up for the picture-processor tests: a reset machine, register
// writes, VRAM/CGRAM/OAM loaders and a frame runner.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/bus.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/render_context.h"
#include "video/renderer.h"

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvrTestStartMachine();
        KvrResetVideoRegisters();
        IPPU.RenderThisFrame = 1;
        // The loaders write VRAM as a program does, in V-blank.
        CPU.V_Counter = PPU.ScreenHeight + 1;
        // Leave forced blanking and take full brightness.
        W(0x2100, 0x80);
        W(0x2100, 0x0F);
    }

    static void W(uint16_t address, uint8_t value) { KvrWriteBusRegister(value, address); }
    static uint8_t R(uint16_t address) { return KvrReadBusRegister(address); }
    static void W16(uint16_t address, uint16_t value) {
        W(address, static_cast<uint8_t>(value));
        W(address, static_cast<uint8_t>(value >> 8));
    }

    // CGRAM colour in the console's format (red in bits 0-4).
    static void Colour(uint8_t index, uint16_t bgr) {
        W(0x2121, index);
        W(0x2122, static_cast<uint8_t>(bgr));
        W(0x2122, static_cast<uint8_t>(bgr >> 8));
    }
    static void VRAMAddress(uint16_t word) {
        W(0x2115, 0x80);
        W(0x2116, static_cast<uint8_t>(word));
        W(0x2117, static_cast<uint8_t>(word >> 8));
    }
    static void VRAMWords(uint16_t word, std::initializer_list<uint16_t> values) {
        VRAMAddress(word);
        for (uint16_t v : values) {
            W(0x2118, static_cast<uint8_t>(v));
            W(0x2119, static_cast<uint8_t>(v >> 8));
        }
    }
    static void VRAMFill(uint16_t word, uint32_t count, uint16_t v) {
        VRAMAddress(word);
        for (uint32_t i = 0; i < count; i++) {
            W(0x2118, static_cast<uint8_t>(v));
            W(0x2119, static_cast<uint8_t>(v >> 8));
        }
    }
    // A 2-bit tile whose pixels all have colour index c (0-3).
    static void SolidTile2(uint16_t word, uint8_t c) {
        const uint16_t row = static_cast<uint16_t>(((c & 1) ? 0x00FF : 0) | ((c & 2) ? 0xFF00 : 0));
        VRAMFill(word, 8, row);
    }
    // A 4-bit tile whose pixels all have colour index c (0-15).
    static void SolidTile4(uint16_t word, uint8_t c) {
        SolidTile2(word, c & 3);
        SolidTile2(static_cast<uint16_t>(word + 8), (c >> 2) & 3);
    }
    // A 2-bit tile whose pixel x has colour x & 3 on every row.
    static void ColumnTile2(uint16_t word) { VRAMFill(word, 8, 0x3355); }
    // A 4-bit tile whose pixel (x, y) has colour colour(x, y) (0-15).
    template <class F>
    static void Tile4(uint16_t word, F colour) {
        VRAMAddress(word);
        for (uint32_t pair = 0; pair < 2; pair++) {
            for (uint32_t y = 0; y < 8; y++) {
                uint16_t planes = 0;
                for (uint32_t x = 0; x < 8; x++) {
                    const uint32_t c = colour(x, y) >> (2 * pair);
                    planes =
                        static_cast<uint16_t>(planes | ((c & 1) << (7 - x)) | (((c >> 1) & 1) << (15 - x)));
                }
                W(0x2118, static_cast<uint8_t>(planes));
                W(0x2119, static_cast<uint8_t>(planes >> 8));
            }
        }
    }

    // Sprite s: x (9 bits), y, tile, attribute byte, large flag.
    static void Sprite(uint32_t s, int x, uint8_t y, uint16_t tile, uint8_t attr, bool large) {
        const uint16_t word = static_cast<uint16_t>(s * 2);
        W(0x2102, static_cast<uint8_t>(word));
        W(0x2103, static_cast<uint8_t>(word >> 8));
        W(0x2104, static_cast<uint8_t>(x));
        W(0x2104, y);
        W(0x2104, static_cast<uint8_t>(tile));
        W(0x2104, static_cast<uint8_t>(attr | ((tile >> 8) & 1)));
        // High table: read-modify the byte of this sprite.
        const uint32_t hiByte = 512 + s / 4;
        uint8_t hi = PPU.OAMData[hiByte];
        const uint32_t shift = 2 * (s & 3);
        hi = static_cast<uint8_t>((hi & ~(3u << shift)) | (((x >> 8) & 1) << shift) |
                                  ((large ? 2u : 0u) << shift));
        const uint16_t hiWord = static_cast<uint16_t>(0x100 + (s / 8));
        W(0x2102, static_cast<uint8_t>(hiWord));
        W(0x2103, 1);
        const uint32_t pairBase = 512 + (s / 8) * 2;
        W(0x2104, pairBase == hiByte ? hi : PPU.OAMData[pairBase]);
        W(0x2104, pairBase + 1 == hiByte ? hi : PPU.OAMData[pairBase + 1]);
    }
    // Moves all sprites off the visible area.
    static void HideSprites() {
        for (uint32_t s = 0; s < 128; s++) Sprite(s, 0, 0xF0, 0, 0, false);
    }

    static void Frame(uint32_t lines = 224) {
        Memory.FillRAM[0x213F] ^= 0x80;  // the next field, as the frame loop turns it at line 0
        KvrBeginScreenRefresh();
        for (uint32_t l = 0; l < lines; l++) KvrRecordLineState(static_cast<uint8_t>(l));
        KvrFinishScreenRefresh();
    }
    // Pixel (x, y) of the last presented picture.
    static uint16_t Pixel(uint32_t x, uint32_t y) {
        const KvrPicture p = KvrPresentedPicture();
        return p.Pixels[y * (p.Pitch / 2) + x];
    }
    // Picture colour of a console colour at full brightness.
    static uint16_t Host(uint16_t bgr) {
        return static_cast<uint16_t>(((bgr & 31) << 10) | (bgr & 0x3E0) | ((bgr >> 10) & 31));
    }
};
