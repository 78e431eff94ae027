// The bus: one fast path over a processor's block tables, and the decoder
// of the $2000-$3FFF register area.
//
// A processor's view is a policy M with static members:
//   Tables()                       what an access reaches its tables through (taken once
//                                  per access)
//   ReadMap(t), WriteMap(t)        its 4096-entry block tables (core/memory_map.h)
//   Charge(s, t, block, accesses)  time for `accesses` bytes of the block (may be empty)
//   OnRead(s, t, block), OnWrite() idle-loop bookkeeping (may be empty)
//   GetByteMarker, GetWordMarker, SetByteMarker, SetWordMarker
//                                  the slow paths for marker entries
//   kWordSplitMask                 a word at an address whose bits under the
//                                  mask are all set is two byte accesses, each
//                                  through its own block
// An address may carry a bit past bit 23 (an indexed sum past $FFFFFF): the
// block tables see it wrapped, and the marker paths get it masked.
// Every access takes the running state s (cycles, opcode, Spill(), Reload():
// a handler's registers, or the records themselves): a marker's slow path
// runs between s.Spill() and s.Reload(), so code outside sees the records.
#pragma once
#include <cstdint>

#include "core/cpu65c816.h"
#include "core/memory_map.h"

template <class M>
struct KvrBusPath {
    template <class S>
    [[gnu::always_inline]] static uint8_t Read8(S& s, uint32_t a) {
        const uint32_t block = KvrBlockOf(a);
        const auto tables = M::Tables();
        const uintptr_t entry = M::ReadMap(tables)[block];
        if (entry < MARK_COUNT) [[unlikely]] {
            s.Spill();
            const uint8_t v = M::GetByteMarker(a & 0xFFFFFF, entry);
            s.Reload();
            return v;
        }
        M::Charge(s, tables, block, 1);
        M::OnRead(s, tables, block);
        return reinterpret_cast<const uint8_t*>(entry + (a & 0xFFFF))[0];
    }
    template <class S>
    [[gnu::always_inline]] static uint16_t Read16(S& s, uint32_t a) {
        if ((a & M::kWordSplitMask) == M::kWordSplitMask) [[unlikely]] {
            const uint8_t lo = Read8(s, a);
            return static_cast<uint16_t>(lo | (Read8(s, (a + 1) & 0xFFFFFF) << 8));
        }
        const uint32_t block = KvrBlockOf(a);
        const auto tables = M::Tables();
        const uintptr_t entry = M::ReadMap(tables)[block];
        if (entry < MARK_COUNT) [[unlikely]] {
            s.Spill();
            const uint16_t v = M::GetWordMarker(a & 0xFFFFFF, entry);
            s.Reload();
            return v;
        }
        M::Charge(s, tables, block, 2);
        M::OnRead(s, tables, block);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(entry + (a & 0xFFFF));
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    template <class S>
    [[gnu::always_inline]] static void Write8(S& s, uint8_t v, uint32_t a) {
        M::OnWrite();
        const uint32_t block = KvrBlockOf(a);
        const auto tables = M::Tables();
        const uintptr_t entry = M::WriteMap(tables)[block];
        if (entry < MARK_COUNT) [[unlikely]] {
            s.Spill();
            M::SetByteMarker(v, a & 0xFFFFFF, entry);
            s.Reload();
            return;
        }
        M::Charge(s, tables, block, 1);
        reinterpret_cast<uint8_t*>(entry + (a & 0xFFFF))[0] = v;
    }
    template <class S>
    [[gnu::always_inline]] static void Write16(S& s, uint16_t v, uint32_t a) {
        if ((a & M::kWordSplitMask) == M::kWordSplitMask) [[unlikely]] {
            Write8(s, static_cast<uint8_t>(v), a);
            Write8(s, static_cast<uint8_t>(v >> 8), (a + 1) & 0xFFFFFF);
            return;
        }
        M::OnWrite();
        const uint32_t block = KvrBlockOf(a);
        const auto tables = M::Tables();
        const uintptr_t entry = M::WriteMap(tables)[block];
        if (entry < MARK_COUNT) [[unlikely]] {
            s.Spill();
            M::SetWordMarker(v, a & 0xFFFFFF, entry);
            s.Reload();
            return;
        }
        M::Charge(s, tables, block, 2);
        uint8_t* p = reinterpret_cast<uint8_t*>(entry + (a & 0xFFFF));
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
};

// The main CPU's state as the records hold it, for accesses from outside a
// handler (DMA set-up, vectors, the loop): nothing to spill.
struct KvrMainRecords {
    int32_t& cycles = CPU.Cycles;
    uint8_t*& opcode = CPU.PCAtOpcodeStart;
    static void Spill() {}
    static void Reload() {}
};

// The main CPU's view: Memory's tables, access times into the cycle counter,
// and the wait-address bookkeeping of the idle-loop detection (a read of RAM
// remembers the instruction, any write forgets it).
struct KvrMainBusView {
    // A word across any 4 KiB block edge reads each byte through its own
    // block (the SA-1 layout maps registers next to I-RAM at $3000).
    static constexpr uint32_t kWordSplitMask = 0x0FFF;
    // Memory's block tables through one base register. Left to itself the
    // compiler forms an address per table (a position-independent build has
    // no absolute one), which costs an instruction and a register in every
    // handler that touches memory. The empty asm hides where Memory is, so
    // every table of an access is an offset from one pointer; volatile, so
    // that each access takes it afresh instead of keeping it across calls.
    static const SMemory* Tables() {
        const SMemory* m = &Memory;
        asm volatile("" : "+r"(m));
        return m;
    }
    static const uintptr_t* ReadMap(const SMemory* t) { return t->Map; }
    static const uintptr_t* WriteMap(const SMemory* t) { return t->WriteMap; }
    template <class S>
    static void Charge(S& s, const SMemory* t, uint32_t block, int accesses) {
        s.cycles += accesses * t->MemorySpeed[block];
    }
    template <class S>
    static void OnRead(S& s, const SMemory* t, uint32_t block) {
        if (t->BlockIsRAM[block]) [[likely]]
            CPU.WaitAddress = s.opcode;
    }
    static void OnWrite() { CPU.WaitAddress = nullptr; }
    static uint8_t GetByteMarker(uint32_t a, uintptr_t m) { return KvrGetByteMarker(a, m); }
    static uint16_t GetWordMarker(uint32_t a, uintptr_t m) { return KvrGetWordMarker(a, m); }
    static void SetByteMarker(uint8_t v, uint32_t a, uintptr_t m) { KvrSetByteMarker(v, a, m); }
    static void SetWordMarker(uint16_t v, uint32_t a, uintptr_t m) { KvrSetWordMarker(v, a, m); }
};
using KvrMainBus = KvrBusPath<KvrMainBusView>;

inline uint8_t KvrGetByte(uint32_t address) {
    KvrMainRecords s;
    return KvrMainBus::Read8(s, address);
}
inline uint16_t KvrGetWord(uint32_t address) {
    KvrMainRecords s;
    return KvrMainBus::Read16(s, address);
}
inline void KvrSetByte(uint8_t value, uint32_t address) {
    KvrMainRecords s;
    KvrMainBus::Write8(s, value, address);
}
inline void KvrSetWord(uint16_t value, uint32_t address) {
    KvrMainRecords s;
    KvrMainBus::Write16(s, value, address);
}

// The $2000-$3FFF register area as the main CPU and DMA see it: picture
// processor, sound ports, work-RAM port, and the SA-1 and SuperFX windows
// when the cartridge has them. Unclaimed addresses keep their mirror byte.
uint8_t KvrReadBusRegister(uint16_t address);
void KvrWriteBusRegister(uint8_t value, uint16_t address);
// The writer of one B-bus port ($2100-$21FF), for a DMA channel that looks
// its ports up once: the same as KvrWriteBusRegister at that address.
using KvrPortWriter = void (*)(uint8_t value, uint16_t address);
KvrPortWriter KvrBusWriterFor(uint16_t address);
