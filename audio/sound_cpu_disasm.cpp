// SPC700 disassembler for traces and debugging: reads sound RAM directly,
// without the I/O page's side effects.
#include <array>
#include <cstdio>
#include <cstring>

#include "audio/sound_cpu.h"

namespace {

// Operand placeholders: %d direct byte 1, %e direct byte 2, %i immediate byte 1,
// %a absolute word, %r branch target (last byte), %m memory bit, %u upper page.
struct Form {
    // A template in the placeholder language above. The table stores just the pointer, so the
    // characters must outlive it: they are string literals or the static buffers in BuildForms.
    const char* text;
    // Bytes in the whole instruction, opcode included (1 to 3). It also locates a branch offset,
    // which is the last byte.
    uint8_t length;
};

using FormTable = std::array<Form, 256>;

// Fills the regular opcode columns with loops and the rest from kOthers. Between them all 256
// entries get a text, which KvrAPUDisassemble relies on, as it follows the pointer without a null
// check.
FormTable BuildForms() {
    FormTable t{};
    static const char* const kAlu[6] = {"OR", "AND", "EOR", "CMP", "ADC", "SBC"};
    static const char* const kAluForms[12] = {"A,%d",   "A,%a",   "A,(X)",  "A,[%d+X]", "A,%i",  "%e,%d",
                                              "A,%d+X", "A,%a+X", "A,%a+Y", "A,[%d]+Y", "%e,%i", "(X),(Y)"};
    static const uint8_t kAluLengths[12] = {2, 3, 1, 2, 2, 3, 2, 3, 3, 2, 3, 1};
    // Static because the returned table keeps pointers into these buffers; the same holds for the
    // other text arrays below.
    static char aluText[6][12][16];
    for (int op = 0; op < 6; op++) {
        for (int f = 0; f < 12; f++) {
            // The operand form goes in through %s, so its own placeholders are copied unexpanded
            // and stay for the disassembler.
            std::snprintf(aluText[op][f], sizeof aluText[op][f], "%s %s", kAlu[op], kAluForms[f]);
            // Each operation owns two rows of the opcode map, columns 4 to 9, with six forms per
            // row. For ADC (op 4) and form 10, "%e,%i", this gives (8 + 1) * 16 + 4 + 4 = $98.
            const int opcode = (op * 2 + f / 6) * 16 + 4 + f % 6;
            t[opcode] = {aluText[op][f], kAluLengths[f]};
        }
    }
    // "TCALL 15" with its terminator fills all 9 bytes, so a longer mnemonic needs a larger
    // buffer.
    static char tcall[16][9], bit1[16][12], branchBit[16][16];
    for (int n = 0; n < 16; n++) {
        std::snprintf(tcall[n], sizeof tcall[n], "TCALL %d", n);
        t[n * 16 + 1] = {tcall[n], 1};
        // The row's low bit chooses set or clear and its upper three bits the bit number: row 5
        // gives $52, "CLR1 %d.2". The doubled %% leaves a single % in the stored template.
        std::snprintf(bit1[n], sizeof bit1[n], "%s %%d.%d", (n & 1) ? "CLR1" : "SET1", n >> 1);
        t[n * 16 + 2] = {bit1[n], 2};
        std::snprintf(branchBit[n], sizeof branchBit[n], "%s %%d.%d,%%r", (n & 1) ? "BBC" : "BBS", n >> 1);
        t[n * 16 + 3] = {branchBit[n], 3};
    }
    static const char* const kBranches[8] = {"BPL %r", "BMI %r", "BVC %r", "BVS %r",
                                             "BCC %r", "BCS %r", "BNE %r", "BEQ %r"};
    // Conditional branches sit in column 0 of the odd rows: i = 6 gives $D0, BNE.
    for (int i = 0; i < 8; i++) t[0x10 + i * 0x20] = {kBranches[i], 2};
    static const char* const kShifts[6] = {"ASL", "ROL", "LSR", "ROR", "DEC", "INC"};
    static char shiftText[6][4][12];
    for (int s = 0; s < 6; s++) {
        static const char* const kForms[4] = {"%d", "%a", "%d+X", "A"};
        static const uint8_t kLengths[4] = {2, 3, 2, 1};
        for (int f = 0; f < 4; f++) {
            std::snprintf(shiftText[s][f], sizeof shiftText[s][f], "%s %s", kShifts[s], kForms[f]);
            // Two rows per operation again, now columns $B and $C. ROR (s = 3) with form 3, "A",
            // lands on (6 + 1) * 16 + $B + 1 = $7C.
            t[(s * 2 + f / 2) * 16 + 0xB + f % 2] = {shiftText[s][f], kLengths[f]};
        }
    }
    // Opcodes outside the loops' patterns. Where an instruction has two byte operands, the source
    // is encoded first, so the destination printed first is %e, the second byte.
    const struct {
        uint8_t opcode;
        Form form;
    } kOthers[] = {
        {0x00, {"NOP", 1}},        {0x20, {"CLRP", 1}},         {0x40, {"SETP", 1}},
        {0x60, {"CLRC", 1}},       {0x80, {"SETC", 1}},         {0xA0, {"EI", 1}},
        {0xC0, {"DI", 1}},         {0xE0, {"CLRV", 1}},         {0x0A, {"OR1 C,%m", 3}},
        {0x2A, {"OR1 C,/%m", 3}},  {0x4A, {"AND1 C,%m", 3}},    {0x6A, {"AND1 C,/%m", 3}},
        {0x8A, {"EOR1 C,%m", 3}},  {0xAA, {"MOV1 C,%m", 3}},    {0xCA, {"MOV1 %m,C", 3}},
        {0xEA, {"NOT1 %m", 3}},    {0x1A, {"DECW %d", 2}},      {0x3A, {"INCW %d", 2}},
        {0x5A, {"CMPW YA,%d", 2}}, {0x7A, {"ADDW YA,%d", 2}},   {0x9A, {"SUBW YA,%d", 2}},
        {0xBA, {"MOVW YA,%d", 2}}, {0xDA, {"MOVW %d,YA", 2}},   {0xFA, {"MOV %e,%d", 3}},
        {0xCB, {"MOV %d,Y", 2}},   {0xDB, {"MOV %d+X,Y", 2}},   {0xEB, {"MOV Y,%d", 2}},
        {0xFB, {"MOV Y,%d+X", 2}}, {0xCC, {"MOV %a,Y", 3}},     {0xDC, {"DEC Y", 1}},
        {0xEC, {"MOV Y,%a", 3}},   {0xFC, {"INC Y", 1}},        {0x0D, {"PUSH PSW", 1}},
        {0x1D, {"DEC X", 1}},      {0x2D, {"PUSH A", 1}},       {0x3D, {"INC X", 1}},
        {0x4D, {"PUSH X", 1}},     {0x5D, {"MOV X,A", 1}},      {0x6D, {"PUSH Y", 1}},
        {0x7D, {"MOV A,X", 1}},    {0x8D, {"MOV Y,%i", 2}},     {0x9D, {"MOV X,SP", 1}},
        {0xAD, {"CMP Y,%i", 2}},   {0xBD, {"MOV SP,X", 1}},     {0xCD, {"MOV X,%i", 2}},
        {0xDD, {"MOV A,Y", 1}},    {0xED, {"NOTC", 1}},         {0xFD, {"MOV Y,A", 1}},
        {0x0E, {"TSET1 %a", 3}},   {0x1E, {"CMP X,%a", 3}},     {0x2E, {"CBNE %d,%r", 3}},
        {0x3E, {"CMP X,%d", 2}},   {0x4E, {"TCLR1 %a", 3}},     {0x5E, {"CMP Y,%a", 3}},
        {0x6E, {"DBNZ %d,%r", 3}}, {0x7E, {"CMP Y,%d", 2}},     {0x8E, {"POP PSW", 1}},
        {0x9E, {"DIV YA,X", 1}},   {0xAE, {"POP A", 1}},        {0xBE, {"DAS A", 1}},
        {0xCE, {"POP X", 1}},      {0xDE, {"CBNE %d+X,%r", 3}}, {0xEE, {"POP Y", 1}},
        {0xFE, {"DBNZ Y,%r", 2}},  {0x0F, {"BRK", 1}},          {0x1F, {"JMP [%a+X]", 3}},
        {0x2F, {"BRA %r", 2}},     {0x3F, {"CALL %a", 3}},      {0x4F, {"PCALL %u", 2}},
        {0x5F, {"JMP %a", 3}},     {0x6F, {"RET", 1}},          {0x7F, {"RETI", 1}},
        {0x8F, {"MOV %e,%i", 3}},  {0x9F, {"XCN A", 1}},        {0xAF, {"MOV (X)+,A", 1}},
        {0xBF, {"MOV A,(X)+", 1}}, {0xCF, {"MUL YA", 1}},       {0xDF, {"DAA A", 1}},
        {0xEF, {"SLEEP", 1}},      {0xFF, {"STOP", 1}},         {0xC4, {"MOV %d,A", 2}},
        {0xC5, {"MOV %a,A", 3}},   {0xC6, {"MOV (X),A", 1}},    {0xC7, {"MOV [%d+X],A", 2}},
        {0xC8, {"CMP X,%i", 2}},   {0xC9, {"MOV %a,X", 3}},     {0xD4, {"MOV %d+X,A", 2}},
        {0xD5, {"MOV %a+X,A", 3}}, {0xD6, {"MOV %a+Y,A", 3}},   {0xD7, {"MOV [%d]+Y,A", 2}},
        {0xD8, {"MOV %d,X", 2}},   {0xD9, {"MOV %d+Y,X", 2}},   {0xE4, {"MOV A,%d", 2}},
        {0xE5, {"MOV A,%a", 3}},   {0xE6, {"MOV A,(X)", 1}},    {0xE7, {"MOV A,[%d+X]", 2}},
        {0xE8, {"MOV A,%i", 2}},   {0xE9, {"MOV X,%a", 3}},     {0xF4, {"MOV A,%d+X", 2}},
        {0xF5, {"MOV A,%a+X", 3}}, {0xF6, {"MOV A,%a+Y", 3}},   {0xF7, {"MOV A,[%d]+Y", 2}},
        {0xF8, {"MOV X,%d", 2}},   {0xF9, {"MOV X,%d+Y", 2}},
    };
    for (const auto& o : kOthers) t[o.opcode] = o.form;
    return t;
}

// Built on the first call and kept for the rest of the run.
const FormTable& Forms() {
    static const FormTable table = BuildForms();
    return table;
}

}  // namespace

// Needs sound RAM to be allocated. Text that does not fit is cut and still terminated; the full
// instruction length is returned either way, even with size 0, when `out` is not touched.
int KvrAPUDisassemble(uint16_t address, char* out, size_t size) {
    const uint8_t* ram = IAPU.APURAM;
    // The cast wraps operand fetches within 64 KiB: an instruction at $FFFF takes its first
    // operand from $0000.
    auto byte = [&](int i) { return ram[static_cast<uint16_t>(address + i)]; };
    const Form& form = Forms()[byte(0)];
    size_t used = 0;
    // Appends while keeping used <= size - 1, so there is always room for the terminator. The size
    // test must come before the subtraction, which would wrap round at 0.
    auto put = [&](const char* text) {
        const size_t n = std::strlen(text);
        if (size == 0) return;
        const size_t room = size - 1 - used;
        const size_t copy = n < room ? n : room;
        std::memcpy(out + used, text, copy);
        used += copy;
        out[used] = 0;
    };
    if (size) out[0] = 0;
    char field[16];
    for (const char* p = form.text; *p; p++) {
        if (*p != '%') {
            const char c[2] = {*p, 0};
            put(c);
            continue;
        }
        // Steps onto the placeholder letter, and the loop's own increment then passes it. A
        // template must therefore never end in a bare %.
        switch (*++p) {
            case 'd':
                std::snprintf(field, sizeof field, "$%02X", byte(1));
                break;
            case 'e':
                std::snprintf(field, sizeof field, "$%02X", byte(2));
                break;
            case 'i':
                std::snprintf(field, sizeof field, "#$%02X", byte(1));
                break;
            case 'u':
                std::snprintf(field, sizeof field, "$%02X", byte(1));
                break;
            case 'a':
                std::snprintf(field, sizeof field, "!$%04X", byte(1) | (byte(2) << 8));
                break;
            case 'm': {
                // The low 13 bits are the address and the top 3 the bit number: bytes $34 $B2 make
                // $B234, printed as $1234.5.
                const int w = byte(1) | (byte(2) << 8);
                std::snprintf(field, sizeof field, "$%04X.%d", w & 0x1FFF, w >> 13);
                break;
            }
            case 'r': {
                // The offset is signed and counts from the next instruction: a two-byte branch at
                // $0200 with offset $FE (-2) targets $0200 itself.
                const int8_t rel = static_cast<int8_t>(byte(form.length - 1));
                std::snprintf(field, sizeof field, "$%04X",
                              static_cast<uint16_t>(address + form.length + rel));
                break;
            }
            default:
                field[0] = 0;
                break;
        }
        put(field);
    }
    return form.length;
}

// Describes the instruction about to run, without running it.
void KvrAPUTraceLine(char* out, size_t size) {
    const uint16_t pc = KvrAPUGetPC();
    char text[32];
    const int length = KvrAPUDisassemble(pc, text, sizeof text);
    char bytes[16];
    int used = 0;
    // Masked like the disassembler's fetches, so the bytes shown match the text when an
    // instruction wraps past $FFFF. Three bytes take 9 characters, within the buffer.
    for (int i = 0; i < length && i < 3; i++)
        used += std::snprintf(bytes + used, sizeof bytes - used, "%02X ", IAPU.APURAM[(pc + i) & 0xFFFF]);
    // The running flags live unpacked in IAPU, so they must be folded into ApuP before it is
    // printed. This writes to the real register, not a copy.
    KvrAPUBuildP();
    const SAPURegisters& r = APURegisters;
    std::snprintf(out, size, "%04X  %-10s%-20s A:%02X X:%02X Y:%02X SP:%02X P:%02X", pc, bytes, text, r.ApuA,
                  r.ApuX, r.ApuY, r.ApuS, r.ApuP);
}
