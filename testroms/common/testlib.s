; The test cartridges' shared library: see testlib.inc for the calls.
;
; Screen: mode 0, BG1 only, 32 x 28 characters; the font is tiles 0-63 at
; VRAM $0000 (ASCII $20-$5F), the map at VRAM word $0400. Lines are built in
; a work-RAM buffer and copied to VRAM at the start of a v-blank, so the
; screen stays on while cases run.
.p816
.smart
.include "testlib.inc"

TITLE_ROW   = 1
FIRST_ROW   = 3
LAST_ROW    = 25            ; further cases are counted, not shown
VERDICT_COL = 22
GOT_COL     = 27
MAP_WORD    = $0400

PAL_TEXT    = $00           ; map entry high bytes: palette 0 white text,
PAL_PASS    = $04           ; palette 1 green,
PAL_FAIL    = $08           ; palette 2 red

BACK_RUNNING = $0000        ; backdrop colours (BGR555)
BACK_PASS    = $0140        ; dark green
BACK_FAIL    = $000C        ; dark red

.segment "ZEROPAGE"
TestGot:    .res 2
Attr:       .res 1          ; map entry high byte of the text being put
Row:        .res 1          ; next case line
Passed:     .res 1
Failed:     .res 1
Number:     .res 1          ; the decimal printer's scratch
Divisor:    .res 1
Digit:      .res 1
Started:    .res 1

.segment "BSS"
LineBuf:    .res 64         ; one map row: 32 entries

.segment "RODATA"
FontTiles:
.include "font.inc"
FontEnd:
TextSpacePass: .byte " "
TextPass:   .byte "PASS", 0
TextFail:   .byte "FAIL", 0
TextAll:    .byte "ALL ", 0
TextFailed: .byte "FAILED ", 0
TextOf:     .byte " OF ", 0
Zero:       .word 0

.segment "CODE"
.a8
.i16

TestInit:
    phx
    lda #$80
    sta $2100               ; forced blank while setting up
    stz $4200               ; no NMI, timers or automatic joypad read
    ldx #$2101
:   stz a:$0000,x           ; $2101-$210C: sprites, mode, mosaic, maps, characters
    inx
    cpx #$210D
    bne :-
:   stz a:$0000,x           ; $210D-$2114: scrolls, each written twice
    stz a:$0000,x
    inx
    cpx #$2115
    bne :-
    lda #$FF                ; BG1 vertical scroll -1: map row 0 on the first line
    sta $210E
    lda #$03
    sta $210E
    ldx #$2123
:   stz a:$0000,x           ; $2123-$2133: windows, screens, colour math
    inx
    cpx #$2134
    bne :-
    lda #$04
    sta $2107               ; BG1 map at word $0400, 32 x 32
    lda #$01
    sta $212C               ; BG1 on the main screen

    lda #$80
    sta $2115               ; VRAM address steps after the high byte
    stz $2116
    stz $2117
    ldx #FontTiles
    ldy #FontEnd - FontTiles
    lda #$01                ; two registers, $2118/$2119, source stepping
    jsr VramDma
    ldx #MAP_WORD
    stx $2116
    ldx #Zero
    ldy #2048
    lda #$09                ; the same zero byte into both registers
    jsr VramDma

    stz $2121               ; colours 0 (backdrop), 1 white, 5 green, 9 red
    rep #$20
    lda #BACK_RUNNING
    jsr SetColour
    lda #$7FFF
    jsr SetColour
    sep #$20
    lda #5
    sta $2121
    rep #$20
    lda #$03E0
    jsr SetColour
    sep #$20
    lda #9
    sta $2121
    rep #$20
    lda #$001F
    jsr SetColour
    sep #$20

    stz Passed
    stz Failed
    lda #FIRST_ROW
    sta Row
    jsr ClearLine
    lda #PAL_TEXT
    sta Attr
    plx
    ldy #2
    jsr PutString
    lda #TITLE_ROW
    jsr FlushLine
    lda #$0F
    sta $2100               ; screen on, full brightness
    rts

; DMA channel 0 into VRAM: X = source in bank 0, Y = bytes, A = mode.
VramDma:
    sta $4300
    lda #$18
    sta $4301
    stx $4302
    stz $4304
    sty $4305
    lda #$01
    sta $420B
    rts

; A (16 bits) = the next colour.
.a16
SetColour:
    sep #$20
    sta $2122
    xba
    sta $2122
    xba
    rep #$20
    rts
.a8

TestPass:
    inc Passed
    lda #PAL_PASS
    ldy #TextPass
    bra CaseLine

TestFail:
    inc Failed
    lda #PAL_FAIL
    ldy #TextFail
CaseLine:
    pha
    phy
    phx
    jsr ClearLine
    lda #PAL_TEXT
    sta Attr
    plx
    ldy #2
    jsr PutString           ; the name from column 1
    plx
    pla
    sta Attr
    pha
    ldy #VERDICT_COL * 2
    jsr PutString
    pla
    cmp #PAL_FAIL
    bne :+
    ldy #GOT_COL * 2
    jsr PutHex
:   lda Row
    cmp #LAST_ROW + 1
    bcs :+
    jsr FlushLine
    inc Row
:   rts

TestFinish:
    jsr ClearLine
    inc Row                 ; one blank line before the summary
    lda Failed
    bne @failed
    lda #PAL_PASS
    sta Attr
    ldx #TextAll
    ldy #2
    jsr PutString
    lda Passed
    jsr PutDecimal
    ldx #TextSpacePass
    jsr PutString
    rep #$20
    lda #BACK_PASS
    bra @show
.a8
@failed:
    lda #PAL_FAIL
    sta Attr
    ldx #TextFailed
    ldy #2
    jsr PutString
    lda Failed
    jsr PutDecimal
    ldx #TextOf
    jsr PutString
    lda Failed
    clc
    adc Passed
    jsr PutDecimal
    rep #$20
    lda #BACK_FAIL
@show:                      ; A (16 bits) = the backdrop colour
    pha
    sep #$20
    lda Row
    jsr FlushLine           ; in v-blank: the backdrop changes with the line
    stz $2121
    rep #$20
    pla
    jsr SetColour
    sep #$20
@forever:
    bra @forever

; A = a map row: wait for the next v-blank, then copy the line buffer there.
FlushLine:
    pha
:   lda $4212
    bmi :-                  ; leave a v-blank in progress
:   lda $4212
    bpl :-                  ; and wait for the start of the next
    pla
    rep #$20
    and #$00FF
    asl a
    asl a
    asl a
    asl a
    asl a
    clc
    adc #MAP_WORD
    sta $2116
    ldx #0
:   lda LineBuf,x
    sta $2118
    inx
    inx
    cpx #64
    bne :-
    sep #$20
    rts

; Fill the line buffer with blanks (entry 0: a space in palette 0).
ClearLine:
    rep #$20
    ldy #62
:   lda #0
    sta LineBuf,y
    dey
    dey
    bpl :-
    sep #$20
    rts

; The string at X into the line buffer from entry offset Y (2 x column), in
; the palette of Attr; Y ends after the string.
PutString:
:   lda a:$0000,x
    beq :+
    jsr PutChar
    inx
    bra :-
:   rts

; A = an ASCII character at entry offset Y; Y steps on. Characters outside
; the font show as '?'; nothing is put past the end of the line.
PutChar:
    cpy #64
    bcs :++
    sec
    sbc #$20
    cmp #64
    bcc :+
    lda #'?' - $20
:   sta LineBuf,y
    lda Attr
    sta LineBuf + 1,y
    iny
    iny
:   rts

; TestGot as four hexadecimal digits from entry offset Y.
PutHex:
    lda TestGot + 1
    jsr PutHexByte
    lda TestGot
PutHexByte:
    pha
    lsr a
    lsr a
    lsr a
    lsr a
    jsr PutHexDigit
    pla
    and #$0F
PutHexDigit:
    cmp #10
    bcc :+
    adc #'A' - '0' - 10 - 1 ; carry is set: A + 7
:   clc
    adc #'0'
    jmp PutChar

; A = 0-255 in decimal, without leading zeros, from entry offset Y.
PutDecimal:
    sta Number
    stz Started
    lda #100
    jsr @digit
    lda #10
    jsr @digit
    lda Number
    clc
    adc #'0'
    jmp PutChar
@digit:                     ; Number / A as a digit, Number = the remainder
    sta Divisor
    lda #'0'
    sta Digit
    lda Number
:   cmp Divisor
    bcc :+
    sbc Divisor             ; carry is set
    inc Digit
    bra :-
:   sta Number
    lda Digit
    cmp #'0'
    bne :+
    lda Started
    beq :++                 ; a leading zero
:   lda #1
    sta Started
    lda Digit
    jmp PutChar
:   rts
