#!/usr/bin/env python3
"""A small two-pass assembler for the SPC700 instructions the demo's sound
program uses, in the usual SPC700 syntax:

    label:  mov   a, #$12        ; immediate
            mov   $f2, a         ; direct page (a bare expression is always direct page)
            mov   a, !table+x    ; '!' marks an absolute address
            mov   a, [ptr]+y     ; indirect indexed
            bbs   flags.3, label ; bit operands are 'address.bit'
    NAME = expression
    .org / .byte / .word / .align

The target of call and jmp is always absolute. Expressions are Python arithmetic over numbers ($hex, %binary, decimal),
symbols, lo() and hi(). Operand sizes never depend on symbol values, so two
passes always settle. assemble() returns the bytes from the first .org and
the symbol table; errors name the line."""
import re

REGISTERS = {"a", "x", "y", "ya", "sp", "psw", "c", "(x)", "(x)+", "(y)"}


class AsmError(Exception):
    pass


def _forms():
    t = {}
    alu = {"or": 0x00, "and": 0x20, "eor": 0x40, "cmp": 0x60, "adc": 0x80, "sbc": 0xA0}
    for name, b in alu.items():
        t[(name, ("a", "dp"))] = (b + 0x04, "1d")
        t[(name, ("a", "abs"))] = (b + 0x05, "1w")
        t[(name, ("a", "(x)"))] = (b + 0x06, "")
        t[(name, ("a", "idx_ind"))] = (b + 0x07, "1d")
        t[(name, ("a", "imm"))] = (b + 0x08, "1i")
        t[(name, ("dp", "dp"))] = (b + 0x09, "1d0d")
        t[(name, ("a", "dp_x"))] = (b + 0x14, "1d")
        t[(name, ("a", "abs_x"))] = (b + 0x15, "1w")
        t[(name, ("a", "abs_y"))] = (b + 0x16, "1w")
        t[(name, ("a", "ind_idx"))] = (b + 0x17, "1d")
        t[(name, ("dp", "imm"))] = (b + 0x18, "1i0d")
        t[(name, ("(x)", "(y)"))] = (b + 0x19, "")
    t.update({
        ("cmp", ("x", "imm")): (0xC8, "1i"), ("cmp", ("x", "dp")): (0x3E, "1d"), ("cmp", ("x", "abs")): (0x1E, "1w"),
        ("cmp", ("y", "imm")): (0xAD, "1i"), ("cmp", ("y", "dp")): (0x7E, "1d"), ("cmp", ("y", "abs")): (0x5E, "1w"),
    })
    for name, b in {"asl": 0x00, "rol": 0x20, "lsr": 0x40, "ror": 0x60}.items():
        t[(name, ("dp",))] = (b + 0x0B, "0d")
        t[(name, ("abs",))] = (b + 0x0C, "0w")
        t[(name, ("dp_x",))] = (b + 0x1B, "0d")
        t[(name, ("a",))] = (b + 0x1C, "")
    for name, b in {"dec": 0x80, "inc": 0xA0}.items():
        t[(name, ("dp",))] = (b + 0x0B, "0d")
        t[(name, ("abs",))] = (b + 0x0C, "0w")
        t[(name, ("dp_x",))] = (b + 0x1B, "0d")
        t[(name, ("a",))] = (b + 0x1C, "")
    t.update({("inc", ("x",)): (0x3D, ""), ("dec", ("x",)): (0x1D, ""),
              ("inc", ("y",)): (0xFC, ""), ("dec", ("y",)): (0xDC, "")})
    mov = {
        ("a", "imm"): (0xE8, "1i"), ("a", "(x)"): (0xE6, ""), ("a", "(x)+"): (0xBF, ""),
        ("a", "dp"): (0xE4, "1d"), ("a", "dp_x"): (0xF4, "1d"), ("a", "abs"): (0xE5, "1w"),
        ("a", "abs_x"): (0xF5, "1w"), ("a", "abs_y"): (0xF6, "1w"), ("a", "idx_ind"): (0xE7, "1d"),
        ("a", "ind_idx"): (0xF7, "1d"),
        ("x", "imm"): (0xCD, "1i"), ("x", "dp"): (0xF8, "1d"), ("x", "dp_y"): (0xF9, "1d"), ("x", "abs"): (0xE9, "1w"),
        ("y", "imm"): (0x8D, "1i"), ("y", "dp"): (0xEB, "1d"), ("y", "dp_x"): (0xFB, "1d"), ("y", "abs"): (0xEC, "1w"),
        ("(x)", "a"): (0xC6, ""), ("(x)+", "a"): (0xAF, ""), ("dp", "a"): (0xC4, "0d"), ("dp_x", "a"): (0xD4, "0d"),
        ("abs", "a"): (0xC5, "0w"), ("abs_x", "a"): (0xD5, "0w"), ("abs_y", "a"): (0xD6, "0w"),
        ("idx_ind", "a"): (0xC7, "0d"), ("ind_idx", "a"): (0xD7, "0d"),
        ("dp", "x"): (0xD8, "0d"), ("dp_y", "x"): (0xD9, "0d"), ("abs", "x"): (0xC9, "0w"),
        ("dp", "y"): (0xCB, "0d"), ("dp_x", "y"): (0xDB, "0d"), ("abs", "y"): (0xCC, "0w"),
        ("a", "x"): (0x7D, ""), ("a", "y"): (0xDD, ""), ("x", "a"): (0x5D, ""), ("y", "a"): (0xFD, ""),
        ("x", "sp"): (0x9D, ""), ("sp", "x"): (0xBD, ""),
        ("dp", "dp"): (0xFA, "1d0d"), ("dp", "imm"): (0x8F, "1i0d"),
    }
    for modes, v in mov.items():
        t[("mov", modes)] = v
    t.update({
        ("movw", ("ya", "dp")): (0xBA, "1d"), ("movw", ("dp", "ya")): (0xDA, "0d"),
        ("incw", ("dp",)): (0x3A, "0d"), ("decw", ("dp",)): (0x1A, "0d"),
        ("addw", ("ya", "dp")): (0x7A, "1d"), ("subw", ("ya", "dp")): (0x9A, "1d"), ("cmpw", ("ya", "dp")): (0x5A, "1d"),
        ("mul", ("ya",)): (0xCF, ""), ("div", ("ya", "x")): (0x9E, ""), ("xcn", ("a",)): (0x9F, ""),
        ("cbne", ("dp", "rel")): (0x2E, "0d1r"), ("cbne", ("dp_x", "rel")): (0xDE, "0d1r"),
        ("dbnz", ("y", "rel")): (0xFE, "1r"), ("dbnz", ("dp", "rel")): (0x6E, "0d1r"),
        ("jmp", ("abs",)): (0x5F, "0w"), ("jmp", ("abs_ind_x",)): (0x1F, "0w"), ("call", ("abs",)): (0x3F, "0w"),
        ("ret", ()): (0x6F, ""), ("reti", ()): (0x7F, ""),
        ("push", ("a",)): (0x2D, ""), ("push", ("x",)): (0x4D, ""), ("push", ("y",)): (0x6D, ""),
        ("push", ("psw",)): (0x0D, ""), ("pop", ("a",)): (0xAE, ""), ("pop", ("x",)): (0xCE, ""),
        ("pop", ("y",)): (0xEE, ""), ("pop", ("psw",)): (0x8E, ""),
        ("clrc", ()): (0x60, ""), ("setc", ()): (0x80, ""), ("notc", ()): (0xED, ""), ("clrv", ()): (0xE0, ""),
        ("clrp", ()): (0x20, ""), ("setp", ()): (0x40, ""), ("ei", ()): (0xA0, ""), ("di", ()): (0xC0, ""),
        ("nop", ()): (0x00, ""), ("sleep", ()): (0xEF, ""), ("stop", ()): (0xFF, ""),
    })
    for name, op in {"bpl": 0x10, "bmi": 0x30, "bvc": 0x50, "bvs": 0x70, "bcc": 0x90,
                     "bcs": 0xB0, "bne": 0xD0, "beq": 0xF0, "bra": 0x2F}.items():
        t[(name, ("rel",))] = (op, "0r")
    return t


FORMS = _forms()
BRANCH_LAST = {"bpl", "bmi", "bvc", "bvs", "bcc", "bcs", "bne", "beq", "bra", "cbne", "dbnz", "bbs", "bbc"}


def _split_operands(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def _classify(op):
    """The addressing mode of one operand and its expression (or None)."""
    low = op.lower().replace(" ", "")
    if low in REGISTERS:
        return low, None
    if op.startswith("#"):
        return "imm", op[1:]
    m = re.fullmatch(r"\[\s*!(.+)\+\s*x\s*\]", op, re.I)
    if m:
        return "abs_ind_x", m.group(1)
    m = re.fullmatch(r"\[(.+)\+\s*x\s*\]", op, re.I)
    if m:
        return "idx_ind", m.group(1)
    m = re.fullmatch(r"\[(.+)\]\s*\+\s*y", op, re.I)
    if m:
        return "ind_idx", m.group(1)
    absolute = op.startswith("!")
    body = op[1:] if absolute else op
    m = re.fullmatch(r"(.+)\+\s*([xy])", body, re.I)
    if m:
        return ("abs_" if absolute else "dp_") + m.group(2).lower(), m.group(1)
    return ("abs" if absolute else "dp"), body


class Assembler:
    def __init__(self):
        self.symbols = {}

    def value(self, expr, line, final):
        text = re.sub(r"\$([0-9A-Fa-f]+)", r"0x\1", expr)
        text = re.sub(r"%([01]+)", r"0b\1", text)
        names = dict(self.symbols)
        names.update({"lo": lambda v: v & 0xFF, "hi": lambda v: (v >> 8) & 0xFF})
        try:
            return int(eval(text, {"__builtins__": {}}, names))
        except NameError:
            if final:
                raise AsmError("line %d: unknown symbol in '%s'" % (line, expr))
            return 0
        except Exception as e:
            raise AsmError("line %d: bad expression '%s' (%s)" % (line, expr, e))

    def encode(self, mnem, operands, pc, line, final):
        modes, exprs = [], []
        bit = None
        for i, op in enumerate(operands):
            if mnem in BRANCH_LAST and i == len(operands) - 1:
                modes.append("rel")
                exprs.append(op)
                continue
            if mnem in ("set1", "clr1", "bbs", "bbc"):
                m = re.fullmatch(r"(.+)\.([0-7])", op)
                if not m:
                    raise AsmError("line %d: expected address.bit" % line)
                bit = int(m.group(2))
                modes.append("dp")
                exprs.append(m.group(1))
                continue
            mode, expr = _classify(op)
            if mnem in ("call", "jmp") and mode == "dp":
                mode = "abs"  # a call or jump target is always a full address
            modes.append(mode)
            exprs.append(expr)
        if mnem in ("set1", "clr1", "bbs", "bbc"):
            opcode = {"set1": 0x02, "clr1": 0x12, "bbs": 0x03, "bbc": 0x13}[mnem] | (bit << 5)
            layout = "0d1r" if mnem in ("bbs", "bbc") else "0d"
        else:
            form = FORMS.get((mnem, tuple(modes)))
            if form is None:
                raise AsmError("line %d: no form %s %s" % (line, mnem, ", ".join(modes)))
            opcode, layout = form
        out = [opcode]
        size = 1 + sum({"d": 1, "i": 1, "r": 1, "w": 2}[k] for k in layout[1::2])
        for idx, kind in zip(layout[0::2], layout[1::2]):
            v = self.value(exprs[int(idx)], line, final)
            if kind in "di":
                if final and not 0 <= v <= 0xFF and not (kind == "i" and -128 <= v < 0):
                    raise AsmError("line %d: %s does not fit in a byte" % (line, exprs[int(idx)]))
                out.append(v & 0xFF)
            elif kind == "w":
                out += [v & 0xFF, (v >> 8) & 0xFF]
            else:
                off = v - (pc + size)
                if final and not -128 <= off <= 127:
                    raise AsmError("line %d: branch out of range" % line)
                out.append(off & 0xFF)
        return out

    def run(self, source, final):
        pc, origin, image = None, None, {}
        for number, raw in enumerate(source.splitlines(), 1):
            text = raw.split(";", 1)[0].strip()
            while True:
                m = re.match(r"([A-Za-z_][A-Za-z0-9_]*):\s*(.*)", text)
                if not m:
                    break
                if pc is None:
                    raise AsmError("line %d: label before .org" % number)
                if not final and m.group(1) in self.symbols and self.defined.get(m.group(1)) != number:
                    raise AsmError("line %d: %s defined twice" % (number, m.group(1)))
                self.symbols[m.group(1)] = pc
                self.defined[m.group(1)] = number
                text = m.group(2).strip()
            if not text:
                continue
            m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.+)", text)
            if m:
                self.symbols[m.group(1)] = self.value(m.group(2), number, final)
                continue
            word, _, rest = text.partition(" ")
            word = word.lower()
            if word == ".org":
                pc = self.value(rest, number, True)
                origin = pc if origin is None else origin
                continue
            if pc is None:
                raise AsmError("line %d: code before .org" % number)
            if word == ".align":
                n = self.value(rest, number, True)
                while pc % n:
                    image[pc] = 0
                    pc += 1
                continue
            if word in (".byte", ".word"):
                for e in _split_operands(rest):
                    v = self.value(e, number, final)
                    data = [v & 0xFF] if word == ".byte" else [v & 0xFF, (v >> 8) & 0xFF]
                    for b in data:
                        image[pc] = b
                        pc += 1
                continue
            for b in self.encode(word, _split_operands(rest), pc, number, final):
                image[pc] = b
                pc += 1
        if origin is None:
            return b""
        end = max(image) + 1 if image else origin
        return bytes(image.get(a, 0) for a in range(origin, end))

    def assemble(self, source):
        self.defined = {}
        self.run(source, False)
        return self.run(source, True), dict(self.symbols)


def assemble(source):
    """Assembles source; returns (bytes from the first .org, symbols)."""
    a = Assembler()
    image, symbols = a.assemble(source)
    return image, {k: v for k, v in symbols.items() if not callable(v)}
