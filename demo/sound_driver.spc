; The demo's sound program for the SPC700, assembled by spc700.py.
; make_sound.py appends the tables it refers to (dsp_init, track_table,
; pitch_lo/pitch_hi, the sample directory and the samples).
;
; Talking to the main CPU (ports as the main CPU sees them, $2140-$2143):
;   ready:   port 1 reads $4C once the program has set up the DSP.
;   command: the main CPU writes the command to port 1, its argument to
;            port 2, then a new sequence value to port 0; the program acts
;            on every change of port 0 and echoes the sequence on port 0.
;     $01  play the tune from its start
;     $02  play one chime on voice 7; argument = pitch-table index
; The tune runs on voices 0-3 from timer 0 at 64 ticks per second
; (target 125 of the 8 kHz clock); a sixteenth note is 8 ticks (120 BPM).

CONTROL  = $F1
DSPADDR  = $F2
DSPDATA  = $F3
PORT0    = $F4
PORT1    = $F5
PORT2    = $F6
T0TARGET = $FA
T0OUT    = $FD

KON      = $4C
KOF      = $5C
FLG      = $6C
EVOLL    = $2C
EVOLR    = $3C

TRACKS   = 4
ECHO_PAGE = $C0               ; echo buffer $C000-$E7FF (5 x 2 KiB)
ECHO_END  = $E8

; direct page
last_seq = $00                ; last sequence value seen on port 0
kon      = $01                ; voices to key on at the end of this tick
kof      = $02                ; the KOF register's value
ticks    = $03
ptr      = $04                ; word: the track byte being read
trk_ptr  = $10                ; word per track
trk_time = $18                ; ticks until the track's next event
trk_on   = $1C                ; nonzero while the track plays

        .org $0200
start:
        clrp
        mov x, #$EF
        mov sp, x
        mov a, #0
        mov x, #$EF
clear_dp:
        mov (x), a
        dec x
        bne clear_dp
        mov (x), a
        mov a, PORT0
        mov last_seq, a
        mov x, #0                     ; DSP registers from the table: pairs, $FF ends
dsp_loop:
        mov a, !dsp_init+x
        cmp a, #$FF
        beq dsp_done
        mov DSPADDR, a
        inc x
        mov a, !dsp_init+x
        mov DSPDATA, a
        inc x
        bra dsp_loop
dsp_done:
        mov a, #0                     ; silence the echo buffer before the echo may write
        mov y, a
        mov ptr, a
        mov ptr+1, #ECHO_PAGE
clear_echo:
        mov [ptr]+y, a
        inc y
        bne clear_echo
        inc ptr+1
        cmp ptr+1, #ECHO_END
        bne clear_echo
        mov T0TARGET, #125
        mov CONTROL, #$81             ; timer 0 on, boot ROM left readable
        mov ticks, #17                ; the echo delay's old setting may still run
wait_echo:                            ; for up to 240 ms: wait 16 ticks
        mov a, T0OUT
        beq wait_echo
        dbnz ticks, wait_echo
        mov DSPADDR, #FLG             ; echo writes on, unmuted
        mov DSPDATA, #$00
        mov DSPADDR, #EVOLL
        mov DSPDATA, #$1C
        mov DSPADDR, #EVOLR
        mov DSPDATA, #$1C
        mov PORT1, #$4C               ; ready
main_loop:
        mov a, PORT0
        cmp a, last_seq
        beq no_command
        mov last_seq, a
        call command
no_command:
        mov a, T0OUT
        beq main_loop
        mov ticks, a
tick_loop:
        call tick
        dbnz ticks, tick_loop
        bra main_loop

command:
        mov a, PORT1
        cmp a, #$01
        bne command_2
        call start_tune
        bra command_done
command_2:
        cmp a, #$02
        bne command_done
        call chime
command_done:
        mov a, last_seq
        mov PORT0, a
        ret

start_tune:
        mov x, #TRACKS*2-1
copy_ptrs:
        mov a, !track_table+x
        mov trk_ptr+x, a
        dec x
        bpl copy_ptrs
        mov a, #1                     ; first event on the next tick
        mov x, #TRACKS-1
arm_tracks:
        mov trk_time+x, a
        mov trk_on+x, a
        dec x
        bpl arm_tracks
        ret

chime:
        mov a, PORT2
        mov y, a
        mov DSPADDR, #$72             ; voice 7 pitch
        mov a, !pitch_lo+y
        mov DSPDATA, a
        mov DSPADDR, #$73
        mov a, !pitch_hi+y
        mov DSPDATA, a
        and kof, #$7F
        mov DSPADDR, #KOF
        mov DSPDATA, kof
        mov DSPADDR, #KON
        mov DSPDATA, #$80
        ret

; One tick of the tune: each track counts down to its next event and
; releases its note one tick before it; the key-offs and key-ons of the
; tick go to the DSP together at the end.
tick:
        mov kon, #0
        mov x, #0
tick_track:
        mov a, trk_on+x
        beq tick_next
        dec trk_time+x
        mov a, trk_time+x
        cmp a, #1
        bne tick_no_gate
        mov a, kof
        or a, !voice_bit+x
        mov kof, a
tick_no_gate:
        mov a, trk_time+x
        bne tick_next
        call event
tick_next:
        inc x
        cmp x, #TRACKS
        bne tick_track
        mov DSPADDR, #KOF
        mov DSPDATA, kof
        mov a, kon
        beq tick_done
        mov DSPADDR, #KON
        mov DSPDATA, a
tick_done:
        ret

; The next event of track x: $FF ends the track; otherwise a note (a
; pitch-table index, 0 for a rest) and its length in ticks.
event:
        mov a, x
        asl a
        mov y, a
        mov a, !trk_ptr+y
        mov ptr, a
        mov a, !trk_ptr+1+y
        mov ptr+1, a
        mov y, #0
        mov a, [ptr]+y
        cmp a, #$FF
        bne event_note
        mov a, #0
        mov trk_on+x, a
        ret
event_note:
        push a
        inc y
        mov a, [ptr]+y
        mov trk_time+x, a
        mov a, x
        asl a
        mov y, a
        mov a, !trk_ptr+y
        clrc
        adc a, #2
        mov !trk_ptr+y, a
        mov a, !trk_ptr+1+y
        adc a, #0
        mov !trk_ptr+1+y, a
        pop a
        cmp a, #0
        beq event_done
        mov y, a
        mov a, x                      ; voice x's pitch registers: x << 4 | 2, 3
        xcn a
        or a, #$02
        mov DSPADDR, a
        mov a, !pitch_lo+y
        mov DSPDATA, a
        inc DSPADDR
        mov a, !pitch_hi+y
        mov DSPDATA, a
        mov a, kon
        or a, !voice_bit+x
        mov kon, a
        mov a, !voice_bit+x
        eor a, #$FF
        and a, kof
        mov kof, a
event_done:
        ret

voice_bit:
        .byte $01, $02, $04, $08, $10, $20, $40, $80
