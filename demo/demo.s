; The Lumivane demo cartridge: a title picture, then a play scene with a
; scrolling landscape, two sprites moved by joypads 1 and 2, the buttons
; held shown on screen, a start counter kept in battery RAM and a tune
; played by the sound CPU. demo/README.md describes it frame by frame.
;
; Everything runs from the NMI: it uploads what the previous frame
; prepared (sprites, changed text rows, scroll and screen registers), reads
; the joypads and runs the scene for the next frame. The main program only
; sends the sound program to the sound CPU, then waits.
.p816
.smart
.include "header.inc"

CARTRIDGE_HEADER "LUMIVANE DEMO", $20, $02, $07, $01

; Joypad word bits ($4218 read as 16 bits).
BTN_B      = $8000
BTN_Y      = $4000
BTN_SELECT = $2000
BTN_START  = $1000
BTN_UP     = $0800
BTN_DOWN   = $0400
BTN_LEFT   = $0200
BTN_RIGHT  = $0100
BTN_A      = $0080
BTN_X      = $0040
BTN_L      = $0020
BTN_R      = $0010

; BG3 text attributes (high byte of a map word): priority, palette.
ATTR_WHITE = $20
ATTR_LIT   = $24
ATTR_DIM   = $28
ATTR_CYAN  = $2C

SCENE_TITLE = 0
SCENE_PLAY  = 1
TITLE_FRAMES = 420           ; the title leaves by itself after 7 seconds
FADE_FRAMES  = 16
TUNE_FRAME   = 60            ; the tune starts one second after the first frame
STEP   = 2                   ; pixels per frame a player moves
X_MIN  = 4
X_MAX  = 236
Y_MIN  = 20
Y_MAX  = 150
SPEED_MAX = 4

; Battery RAM ($70:0000, 2 KiB): signature, start count and its complement.
SRAM_SIGNATURE = $700000      ; 8 bytes "LUMIDEMO"
SRAM_BOOTS     = $700008      ; 16-bit start count
SRAM_CHECK     = $70000A      ; the count XOR $FFFF
SRAM_VERSION   = $70000C      ; layout version, 1

; VRAM word addresses.
VRAM_BG_TILES  = $0000
VRAM_TITLE_MAP = $4000
VRAM_FIELD_MAP = $4400
VRAM_CLOUD_MAP = $4800
VRAM_TEXT_MAP  = $4C00
VRAM_FONT      = $5000
VRAM_OBJ       = $6000

TEXT_ROWS = 28

.segment "ZEROPAGE"
nmi_count:    .res 2          ; NMIs since the title's first frame
boot_nmis:    .res 1          ; NMIs during the start-up
scenes_on:    .res 1          ; the NMI runs the scenes
scene:        .res 1
scene_timer:  .res 2          ; frames since the scene began
leaving:      .res 1          ; the title is fading out
leave_timer:  .res 1
bright:       .res 1          ; $2100 for the next frame
reg_tm:       .res 1          ; $212C for the next frame
reg_bg1sc:    .res 1          ; $2107 for the next frame
reg_cgadsub:  .res 1          ; $2131 for the next frame
hdma_table:   .res 2          ; backdrop gradient of the scene (bank 1)
pad1:         .res 2
pad1_new:     .res 2          ; buttons pressed since the last frame
pad2:         .res 2
pad2_new:     .res 2
p1x:          .res 1
p1y:          .res 1
p2x:          .res 1
p2y:          .res 1
speed:        .res 1          ; signed scroll speed, pixels per frame
scroll:       .res 2          ; BG1 horizontal scroll; BG2 scrolls at half of it
paused:       .res 1
boots:        .res 2          ; the start count, as read and raised at reset
sound_ready:  .res 1          ; the sound program runs and answers commands
sound_seq:    .res 1
tune_started: .res 1
blink:        .res 1          ; "PRESS START" is shown
hist_pos:     .res 1
text_attr:    .res 1
num:          .res 2
tmp:          .res 2
row_base:     .res 2
bi:           .res 2

.segment "BSS"
OamShadow:    .res 544
TextShadow:   .res TEXT_ROWS * 64
Dirty:        .res TEXT_ROWS      ; text rows to upload at the next NMI
HistX:        .res 32             ; player 1's last 32 positions, for the trail
HistY:        .res 32

; ---------------------------------------------------------------------------
.segment "CODE"

.macro VRAM_DMA dest, src, size
    ldx #dest
    stx $2116
    lda #$01                  ; two registers, $2118/$2119
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(src)
    stx $4302
    lda #^src
    sta $4304
    ldx #size
    stx $4305
    lda #$01
    sta $420B
.endmacro

.macro SET_TEXT row, col, attr
    ldx #(row) * 64 + (col) * 2
    lda #attr
    sta text_attr
.endmacro

.macro PRINT row, col, attr, string
    SET_TEXT row, col, attr
    ldy #string
    jsr PrintString
.endmacro

Reset:
    sei
    clc
    xce
    rep #$38
    .a16
    .i16
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sep #$20
    .a8
    lda #$00
    pha
    plb
    ldx #$0000                ; clear work RAM $0000-$1DFF by DMA from a zero byte
    stx $2181
    stz $2183
    lda #$08                  ; fixed source, one register
    sta $4300
    lda #$80                  ; $2180, the work-RAM port
    sta $4301
    ldx #.loword(ZeroByte)
    stx $4302
    lda #^ZeroByte
    sta $4304
    ldx #$1E00
    stx $4305
    lda #$01
    sta $420B
    jsr InitRegisters
    lda #$81                  ; NMI and the automatic joypad read on; the NMI
    sta $4200                 ; only counts frames until the scenes start
    jsr LoadVideo
    jsr CountStart
    jsr EnterTitle
@first_frame:                 ; the title's first frame is the second NMI after
    lda boot_nmis             ; power-on, however long the start-up took
    beq @first_frame
    lda #$01
    sta scenes_on
    jsr UploadSound
Forever:
    wai
    bra Forever

; Every PPU and CPU register to its power-on value; forced blank.
InitRegisters:
    .a8
    .i16
    lda #$80
    sta $2100
    ldx #$2101
@ppu:
    stz $00,x                 ; $2101-$210C
    inx
    cpx #$210D
    bne @ppu
@scroll:
    stz $00,x                 ; $210D-$2114 written twice
    stz $00,x
    inx
    cpx #$2115
    bne @scroll
    lda #$80
    sta $2115
    ldx #$211A
@rest:
    stz $00,x                 ; $211A-$2133
    inx
    cpx #$2134
    bne @rest
    lda #$01
    sta $211B                 ; mode 7 matrix to identity
    sta $211E
    lda #$30
    sta $2130                 ; colour math off
    lda #$E0
    sta $2132
    stz $4200
    lda #$FF
    sta $4201
    ldx #$4202
@cpu:
    stz $00,x
    inx
    cpx #$420E
    bne @cpu
    rts

LoadVideo:
    .a8
    .i16
    ; Every VRAM byte that is ever shown is written below; leaving the rest
    ; alone keeps the start-up within the first frame.
    VRAM_DMA VRAM_BG_TILES, Gfx_bg_chr, GFX_BG_CHR_SIZE
    VRAM_DMA VRAM_TITLE_MAP, Gfx_title_map, GFX_TITLE_MAP_SIZE
    VRAM_DMA VRAM_FIELD_MAP, Gfx_field_map, GFX_FIELD_MAP_SIZE
    VRAM_DMA VRAM_CLOUD_MAP, Gfx_clouds_map, GFX_CLOUDS_MAP_SIZE
    VRAM_DMA VRAM_FONT, Gfx_font_chr, GFX_FONT_CHR_SIZE
    VRAM_DMA VRAM_OBJ, Gfx_obj_chr, GFX_OBJ_CHR_SIZE
    stz $2121                 ; all 256 colours
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(Gfx_palette_bin)
    stx $4302
    lda #^Gfx_palette_bin
    sta $4304
    ldx #512
    stx $4305
    lda #$01
    sta $420B
    lda #$09                  ; mode 1, BG3 text in front
    sta $2105
    lda #$48
    sta $2108                 ; BG2 map
    lda #$4C
    sta $2109                 ; BG3 map
    stz $210B                 ; BG1 and BG2 tiles at $0000
    lda #$05
    sta $210C                 ; BG3 tiles at $5000
    lda #$03
    sta $2101                 ; sprites 8x8 and 16x16, tiles at $6000
    lda #$FF                  ; text: map line 0 on the first picture line
    sta $2112
    sta $2112
    lda #$03
    sta $212D                 ; sub screen: BG1 and BG2, for the sparkles' light
    lda #$02
    sta $2130                 ; colour math adds the sub screen
    lda #$24                  ; whose backdrop, the fixed colour, is a dim blue
    sta $2132                 ; (4, 6, 10): the sparkles glow over the sky too
    lda #$46
    sta $2132
    lda #$8A
    sta $2132
    ldx #$0000                ; hide every sprite
@hide:
    stz OamShadow,x
    lda #$F0
    sta OamShadow+1,x
    inx
    inx
    inx
    inx
    cpx #512
    bne @hide
    lda #$0A                  ; sprites 0 and 1 are 16x16
    sta OamShadow+512
    rts

; Checks the battery RAM's signature and complement, starts the count over
; when either is wrong (a fresh or damaged save), then counts this start.
CountStart:
    .a8
    .i16
    ldx #$0000
@sig:
    lda f:SRAM_SIGNATURE,x
    cmp Signature,x
    bne @fresh
    inx
    cpx #8
    bne @sig
    rep #$20
    lda f:SRAM_BOOTS
    eor #$FFFF
    cmp f:SRAM_CHECK
    sep #$20
    beq @valid
@fresh:
    ldx #$0000
@write:
    lda Signature,x
    sta f:SRAM_SIGNATURE,x
    inx
    cpx #8
    bne @write
    lda #$01
    sta f:SRAM_VERSION
    rep #$20
    lda #$0000
    sta f:SRAM_BOOTS
    bra @count
@valid:
    rep #$20
@count:
    .a16
    lda f:SRAM_BOOTS
    inc a
    bne @store
    dec a                     ; stays at 65535
@store:
    sta f:SRAM_BOOTS
    sta boots
    eor #$FFFF
    sta f:SRAM_CHECK
    sep #$20
    .a8
    rts

; Sends the sound program through the boot ROM's transfer protocol and
; starts it; then waits for its ready sign on port 1.
UploadSound:
    .a8
    .i16
    rep #$20
    lda #$BBAA
@boot:
    cmp $2140                 ; the boot ROM's ready signature
    bne @boot
    lda #SOUND_LOAD
    sta $2142
    sep #$20
    lda #$01                  ; a block follows
    sta $2141
    lda #$CC
    sta $2140
@kick:
    cmp $2140
    bne @kick
    ldx #$0000
@byte:
    lda f:Sound_Image,x
    sta $2141
    txa                       ; the low byte of the index
    sta $2140
@echo:
    cmp $2140
    bne @echo
    inx
    cpx #SOUND_SIZE
    bne @byte
    rep #$20
    lda #SOUND_ENTRY
    sta $2142
    sep #$20
    stz $2141                 ; no more blocks: jump to the entry
    txa
    clc
    adc #$02                  ; a new command is the last index plus 2, never 0
    bne @run
    inc a
@run:
    sta $2140
@started:
    cmp $2140
    bne @started
    sta sound_seq
@ready:
    lda $2141
    cmp #$4C
    bne @ready
    lda #$01
    sta sound_ready
    rts

; A = command, Y = argument (low byte); nothing before the sound program runs.
SendSound:
    .a8
    .i16
    pha
    lda sound_ready
    beq @skip
    pla
    sta $2141
    tya
    sta $2142
    inc sound_seq
    lda sound_seq
    sta $2140
    rts
@skip:
    pla
    rts

; ---------------------------------------------------------------------------
Nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    phb
    phd
    lda #$0000
    tcd
    sep #$20
    .a8
    pha
    plb
    lda $4210
    lda scenes_on
    bne @scenes
    inc boot_nmis
    jmp @out
@scenes:
    jsr Upload
@autoread:
    lda $4212                 ; wait for the automatic joypad read
    and #$01
    bne @autoread
    rep #$20
    .a16
    lda $4218
    tax
    eor pad1
    and $4218
    sta pad1_new
    stx pad1
    lda $421A
    tax
    eor pad2
    and $421A
    sta pad2_new
    stx pad2
    sep #$20
    .a8
    lda tune_started          ; the tune, one second after the start
    bne @scene
    lda sound_ready
    beq @scene
    rep #$20
    lda nmi_count
    cmp #TUNE_FRAME
    sep #$20
    bcc @scene
    lda #$01
    sta tune_started
    ldy #$0000
    jsr SendSound
@scene:
    lda scene
    bne @play
    jsr TitleFrame
    bra @counted
@play:
    jsr PlayFrame
@counted:
    rep #$30
    .a16
    inc nmi_count
    inc scene_timer
@out:
    rep #$30
    pld
    plb
    ply
    plx
    pla
    rti

Irq:
    rti

; What the last frame prepared, in V-blank.
Upload:
    .a8
    .i16
    stz $2102                 ; sprites
    stz $2103
    stz $4300
    lda #$04
    sta $4301
    ldx #.loword(OamShadow)
    stx $4302
    stz $4304
    ldx #544
    stx $4305
    lda #$01
    sta $420B
    lda #$80                  ; changed text rows
    sta $2115
    ldx #$0000
@row:
    lda Dirty,x
    beq @next
    stz Dirty,x
    rep #$20
    .a16
    txa
    xba                       ; row * 64 bytes = row * 32 words
    lsr a
    lsr a
    lsr a
    pha
    clc
    adc #VRAM_TEXT_MAP
    sta $2116
    pla
    asl a
    adc #.loword(TextShadow)
    sta $4302
    lda #64
    sta $4305
    sep #$20
    .a8
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    stz $4304
    lda #$01
    sta $420B
@next:
    inx
    cpx #TEXT_ROWS
    bne @row
    lda reg_bg1sc
    sta $2107
    lda reg_tm
    sta $212C
    lda reg_cgadsub
    sta $2131
    lda scroll                ; BG1 and BG2 scroll; the picture starts at map line 0
    sta $210D
    lda scroll+1
    sta $210D
    lda #$FF
    sta $210E
    sta $210E
    rep #$20
    .a16
    lda scroll
    cmp #$8000                ; BG2 at half speed (arithmetic shift)
    ror a
    sep #$20
    .a8
    sta $210F
    xba
    sta $210F
    lda #$FF
    sta $2110
    sta $2110
    lda #$03                  ; backdrop gradient: colour 0 written each line
    sta $4370
    lda #$21
    sta $4371
    ldx hdma_table
    stx $4372
    lda #^Gfx_title_sky_hdma
    sta $4374
    lda #$80
    sta $420C
    lda bright
    sta $2100
    rts

; ---------------------------------------------------------------------------
; Title scene.
EnterTitle:
    .a8
    .i16
    stz scene
    jsr ClearText
    ldx #$0000
    stx scene_timer
    stz leaving
    stz bright
    stz blink
    stz reg_cgadsub
    lda #$05                  ; BG1 picture and BG3 text
    sta reg_tm
    lda #$40
    sta reg_bg1sc
    ldx #.loword(Gfx_title_sky_hdma)
    stx hdma_table
    ldx #$0000
    stx scroll
    PRINT 8, 9, ATTR_CYAN, TxtSubtitle
    PRINT 25, 8, ATTR_WHITE, TxtBootCount
    rep #$20
    lda boots
    sta num
    sep #$20
    SET_TEXT 25, 19, ATTR_LIT
    ldy #0
    jsr PrintDec
    rts

TitleFrame:
    .a8
    .i16
    lda leaving
    bne @leaving
    rep #$20
    .a16
    lda scene_timer
    cmp #FADE_FRAMES
    sep #$20
    .a8
    bcs @lit
    lda scene_timer           ; fading in: brightness = frame
    sta bright
    bra @blink
@lit:
    lda #$0F
    sta bright
@blink:
    lda scene_timer           ; "PRESS START" 32 frames on, 32 off
    and #$20
    eor #$20
    cmp blink
    beq @keys
    sta blink
    SET_TEXT 20, 10, ATTR_WHITE
    ldy #TxtPressStart
    lda blink
    bne @show
    ldy #TxtBlank11
@show:
    jsr PrintString
@keys:
    rep #$20
    .a16
    lda scene_timer
    cmp #FADE_FRAMES
    bcc @stay                 ; Start counts once the title is fully lit
    cmp #TITLE_FRAMES
    bcs @leave
    lda pad1_new
    and #BTN_START
    beq @stay
@leave:
    sep #$20
    .a8
    lda #$01
    sta leaving
    stz leave_timer
@stay:
    sep #$20
    .a8
    rts
@leaving:
    inc leave_timer           ; fading out: 14 down to 0, then the play scene
    lda leave_timer
    cmp #FADE_FRAMES
    bcs @play
    lda #$0F
    sec
    sbc leave_timer
    sta bright
    rts
@play:
    jmp EnterPlay

; ---------------------------------------------------------------------------
; Play scene.
EnterPlay:
    .a8
    .i16
    lda #SCENE_PLAY
    sta scene
    jsr ClearText
    ldx #$FFFF                ; scene_timer is 0 at the scene's first frame
    stx scene_timer
    stz bright
    stz paused
    lda #$17                  ; BG1, BG2, BG3 and sprites
    sta reg_tm
    lda #$44
    sta reg_bg1sc
    lda #$10                  ; colour math on sprites (palettes 4-7 only)
    sta reg_cgadsub
    ldx #.loword(Gfx_play_sky_hdma)
    stx hdma_table
    ldx #$0000
    stx scroll
    lda #$01
    sta speed
    lda #80
    sta p1x
    lda #112
    sta p1y
    sta p2y
    lda #160
    sta p2x
    ldx #$0000
@hist:
    lda p1x
    sta HistX,x
    lda p1y
    sta HistY,x
    inx
    cpx #32
    bne @hist
    stz hist_pos
    PRINT 1, 1, ATTR_WHITE, TxtDemo
    PRINT 1, 18, ATTR_WHITE, TxtBoots
    rep #$20
    lda boots
    sta num
    sep #$20
    SET_TEXT 1, 24, ATTR_LIT
    ldy #0
    jsr PrintDec
    PRINT 22, 1, ATTR_CYAN, TxtHelp1
    PRINT 23, 1, ATTR_CYAN, TxtHelp2
    PRINT 24, 1, ATTR_WHITE, TxtP1
    PRINT 25, 1, ATTR_WHITE, TxtP2
    PRINT 26, 2, ATTR_WHITE, TxtJoy
    jsr BuildSprites
    jsr DrawStatus
    rts

.macro MOVE_PLAYER pad, xpos, ypos
    .local right, up, down, done
    lda pad+1                 ; B Y Select Start Up Down Left Right
    and #$02
    beq right
    lda xpos
    sec
    sbc #STEP
    cmp #X_MIN
    bcs :+
    lda #X_MIN
:   sta xpos
right:
    lda pad+1
    and #$01
    beq up
    lda xpos
    clc
    adc #STEP
    cmp #X_MAX+1
    bcc :+
    lda #X_MAX
:   sta xpos
up:
    lda pad+1
    and #$08
    beq down
    lda ypos
    sec
    sbc #STEP
    cmp #Y_MIN
    bcs :+
    lda #Y_MIN
:   sta ypos
down:
    lda pad+1
    and #$04
    beq done
    lda ypos
    clc
    adc #STEP
    cmp #Y_MAX+1
    bcc :+
    lda #Y_MAX
:   sta ypos
done:
.endmacro

PlayFrame:
    .a8
    .i16
    rep #$20
    .a16
    lda scene_timer
    cmp #FADE_FRAMES
    sep #$20
    .a8
    bcs @lit
    lda scene_timer
    sta bright
    bra @input
@lit:
    lda #$0F
    sta bright
@input:
    rep #$20
    .a16
    lda pad1_new
    and #BTN_START
    sep #$20
    .a8
    beq @select
    lda paused
    eor #$01
    sta paused
    SET_TEXT 13, 13, ATTR_LIT
    ldy #TxtPaused
    lda paused
    bne @say
    ldy #TxtBlank6
@say:
    jsr PrintString
@select:
    rep #$20
    .a16
    lda pad1_new
    and #BTN_SELECT
    sep #$20
    .a8
    beq @notes
    lda #$01
    ldy #$0000
    jsr SendSound
    bra @speed
@notes:
    ldx #$0000                ; the first new face button plays its chime
@note:
    rep #$20
    .a16
    lda NoteButtons,x
    and pad1_new
    sep #$20
    .a8
    bne @chime
    inx
    inx
    cpx #8
    bne @note
    bra @speed
@chime:
    rep #$20
    .a16
    lda NoteIndex,x
    tay
    sep #$20
    .a8
    lda #$02
    jsr SendSound
@speed:
    rep #$20
    .a16
    lda pad1_new
    and #BTN_L
    sep #$20
    .a8
    beq @faster
    lda speed
    cmp #<-SPEED_MAX
    beq @faster
    dec speed
@faster:
    rep #$20
    .a16
    lda pad1_new
    and #BTN_R
    sep #$20
    .a8
    beq @move
    lda speed
    cmp #SPEED_MAX
    beq @move
    inc speed
@move:
    lda paused
    beq @moving
    jmp PlayDraw              ; (the macros below open their own label scopes)
@moving:
    MOVE_PLAYER pad1, p1x, p1y
    MOVE_PLAYER pad2, p2x, p2y
    lda speed                 ; scroll by the signed speed
    rep #$20
    .a16
    and #$00FF
    cmp #$0080
    bcc @positive
    ora #$FF00
@positive:
    clc
    adc scroll
    sta scroll
    sep #$20
    .a8
    lda hist_pos
    inc a
    and #31
    sta hist_pos
    rep #$20
    and #$00FF
    tax
    sep #$20
    lda p1x
    sta HistX,x
    lda p1y
    sta HistY,x
PlayDraw:
    jsr BuildSprites
    jsr DrawStatus
    rts


; Sprites 0 and 1 are the players; 2-5 the trail, player 1's position 6,
; 12, 18 and 24 frames ago, twinkling every 8 frames.
BuildSprites:
    .a8
    .i16
    lda p1x
    sta OamShadow+0
    lda p1y
    sta OamShadow+1
    stz OamShadow+2
    lda #$30                  ; in front, palette 0
    sta OamShadow+3
    lda p2x
    sta OamShadow+4
    lda p2y
    sta OamShadow+5
    stz OamShadow+6
    lda #$32                  ; palette 1
    sta OamShadow+7
    ldy #8                    ; OAM offset of sprite 2
    lda hist_pos
    sta tmp
    lda #$00
    sta tmp+1                 ; trail number 0-3
@trail:
    lda tmp
    sec
    sbc #6
    and #31
    sta tmp
    rep #$20
    .a16
    and #$00FF
    tax
    sep #$20
    .a8
    lda HistX,x
    clc
    adc #4
    sta OamShadow,y
    lda HistY,x
    clc
    adc #4
    sta OamShadow+1,y
    lda nmi_count
    lsr a
    lsr a
    lsr a
    clc
    adc tmp+1
    and #$01
    ora #$02                  ; tile 2 or 3
    sta OamShadow+2,y
    lda #$3C                  ; palette 6: added as light
    sta OamShadow+3,y
    iny
    iny
    iny
    iny
    inc tmp+1
    lda tmp+1
    cmp #4
    bne @trail
    rts

; Positions, buttons held, joypad words and the scroll speed.
DrawStatus:
    .a8
    .i16
    SET_TEXT 3, 1, ATTR_CYAN
    ldy #TxtP1Pos
    jsr PrintString
    lda p1x
    jsr PrintByteDec
    lda #' '
    jsr PutChar
    lda #'Y'
    jsr PutChar
    lda p1y
    jsr PrintByteDec
    SET_TEXT 3, 18, ATTR_CYAN
    ldy #TxtP2Pos
    jsr PrintString
    lda p2x
    jsr PrintByteDec
    lda #' '
    jsr PutChar
    lda #'Y'
    jsr PutChar
    lda p2y
    jsr PrintByteDec
    rep #$20
    .a16
    lda pad1
    sta num
    lda #24 * 64
    sta row_base
    sep #$20
    .a8
    jsr DrawButtons
    rep #$20
    .a16
    lda pad2
    sta num
    lda #25 * 64
    sta row_base
    sep #$20
    .a8
    jsr DrawButtons
    rep #$20
    .a16
    lda pad1
    sta num
    sep #$20
    .a8
    SET_TEXT 26, 7, ATTR_WHITE
    jsr PrintHex4
    rep #$20
    .a16
    lda pad2
    sta num
    sep #$20
    .a8
    SET_TEXT 26, 17, ATTR_WHITE
    jsr PrintHex4
    SET_TEXT 26, 28, ATTR_WHITE
    lda speed
    bmi @minus
    lda #'+'
    jsr PutChar
    lda speed
    bra @digit
@minus:
    lda #'-'
    jsr PutChar
    lda speed
    eor #$FF
    inc a
@digit:
    clc
    adc #'0'
    jsr PutChar
    rts

; The twelve button labels of one pad, lit when held. num = pad word,
; row_base = the row's offset in TextShadow.
DrawButtons:
    .a8
    .i16
    ldx #$0000
    stx bi
@label:
    rep #$20
    .a16
    ldx bi
    lda ButtonMask,x
    and num
    sep #$20
    .a8
    beq @dim
    lda #ATTR_LIT
    bra @attr
@dim:
    lda #ATTR_DIM
@attr:
    sta text_attr
    rep #$20
    .a16
    lda ButtonColumn,x
    clc
    adc row_base
    pha
    lda ButtonLabel,x
    tay
    plx
    sep #$20
    .a8
    jsr PrintString
    ldx bi
    inx
    inx
    stx bi
    cpx #24
    bne @label
    rts

; ---------------------------------------------------------------------------
; Text. X = offset in TextShadow (row * 64 + column * 2); text_attr = the
; attribute byte; each routine marks its row for upload and advances X.
ClearText:
    .a8
    .i16
    ldx #.loword(TextShadow)  ; zeros through the work-RAM port
    stx $2181
    stz $2183
    lda #$08
    sta $4300
    lda #$80
    sta $4301
    ldx #.loword(ZeroByte)
    stx $4302
    lda #^ZeroByte
    sta $4304
    ldx #TEXT_ROWS * 64
    stx $4305
    lda #$01
    sta $420B
    ldx #$0000
    lda #$01
@mark:
    sta Dirty,x
    inx
    cpx #TEXT_ROWS
    bne @mark
    rts

MarkRow:
    .a8
    .i16
    pha
    phx
    rep #$20
    .a16
    txa
    lsr a
    lsr a
    lsr a
    lsr a
    lsr a
    lsr a
    tax
    sep #$20
    .a8
    lda #$01
    sta Dirty,x
    plx
    pla
    rts

; Y = address of a zero-ended string in bank 0.
PrintString:
    .a8
    .i16
    jsr MarkRow
@char:
    lda a:$0000,y
    beq @done
    jsr PutChar
    iny
    bra @char
@done:
    rts

; A = an ASCII character.
PutChar:
    .a8
    .i16
    sec
    sbc #$20
    sta TextShadow,x
    lda text_attr
    sta TextShadow+1,x
    inx
    inx
    rts

; num as decimal digits; Y = 0 for five digits, 4 for three.
PrintDec:
    .a8
    .i16
    jsr MarkRow
@digit:
    rep #$20
    .a16
    stz tmp
    lda num
@sub:
    cmp Pow10,y
    bcc @put
    sbc Pow10,y
    inc tmp
    bra @sub
@put:
    sta num
    sep #$20
    .a8
    lda tmp
    clc
    adc #'0'
    jsr PutChar
    iny
    iny
    cpy #10
    bne @digit
    rts

; A = a byte, shown as three decimal digits.
PrintByteDec:
    .a8
    .i16
    sta num
    stz num+1
    ldy #4
    jmp PrintDec

; num as four hex digits.
PrintHex4:
    .a8
    .i16
    jsr MarkRow
    lda num+1
    lsr a
    lsr a
    lsr a
    lsr a
    jsr PutHex
    lda num+1
    jsr PutHex
    lda num
    lsr a
    lsr a
    lsr a
    lsr a
    jsr PutHex
    lda num
    jsr PutHex
    rts

PutHex:
    .a8
    .i16
    rep #$20
    .a16
    and #$000F
    tay
    sep #$20
    .a8
    lda HexDigits,y
    jmp PutChar

; ---------------------------------------------------------------------------
.segment "RODATA"
ZeroByte:     .byte 0
Signature:    .byte "LUMIDEMO"
Pow10:        .word 10000, 1000, 100, 10, 1
HexDigits:    .byte "0123456789ABCDEF"
NoteButtons:  .word BTN_B, BTN_Y, BTN_A, BTN_X
NoteIndex:    .word CHIME_B, CHIME_Y, CHIME_A, CHIME_X
ButtonMask:   .word BTN_B, BTN_Y, BTN_SELECT, BTN_START, BTN_UP, BTN_DOWN
              .word BTN_LEFT, BTN_RIGHT, BTN_A, BTN_X, BTN_L, BTN_R
ButtonColumn: .word 4*2, 6*2, 8*2, 11*2, 14*2, 16*2, 18*2, 20*2, 22*2, 24*2, 26*2, 28*2
ButtonLabel:  .addr LblB, LblY, LblSe, LblSt, LblUp, LblDown, LblLeft, LblRight, LblA, LblX, LblL, LblR
LblB:         .byte "B", 0
LblY:         .byte "Y", 0
LblSe:        .byte "SE", 0
LblSt:        .byte "ST", 0
LblUp:        .byte "^", 0
LblDown:      .byte "v", 0
LblLeft:      .byte "<", 0
LblRight:     .byte ">", 0
LblA:         .byte "A", 0
LblX:         .byte "X", 0
LblL:         .byte "L", 0
LblR:         .byte "R", 0
TxtSubtitle:  .byte "DEMO CARTRIDGE", 0
TxtPressStart: .byte "PRESS START", 0
TxtBlank11:   .byte "           ", 0
TxtBootCount: .byte "BOOT COUNT", 0
TxtDemo:      .byte "LUMIVANE DEMO", 0
TxtBoots:     .byte "BOOTS", 0
TxtHelp1:     .byte "DPAD: MOVE   B Y A X: NOTES", 0
TxtHelp2:     .byte "L R: SPEED  SE: TUNE  ST: PAUSE", 0
TxtP1:        .byte "P1", 0
TxtP2:        .byte "P2", 0
TxtJoy:       .byte "JOY1      JOY2      SPEED", 0
TxtP1Pos:     .byte "P1 X", 0
TxtP2Pos:     .byte "P2 X", 0
TxtPaused:    .byte "PAUSED", 0
TxtBlank6:    .byte "      ", 0

.segment "BANK1"
.include "graphics.inc"         ; made by make_graphics.py
.include "sound.inc"            ; made by make_sound.py
