; Uploads an SPC700 program through the boot ROM's transfer protocol, then reads the ports
; back. The SPC700 program sets up the S-DSP (voice 0: a looping BRR block with an ADSR
; envelope, left only; voice 1: noise with a direct GAIN, right only), keys both on, runs
; timer 0 at 100 Hz and reports on the ports:
;   port 0 = $5A and port 1 = $A5 once set up; port 2 = timer 0 ticks (mod 256);
;   port 3 = what the 65816 writes to port 1, plus one.
; Results in work RAM: $10 port 1 at ready, $11 the echo of $37, $12 and $13 the tick count
; one frame and 61 frames after ready, $14 = $DD when done.
.p816
.smart

.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$10
  sep #$20
  .a8
  .i16
  ldx #$1FFF
  txs
  stz $4200
wait_ipl:
  lda $2140
  cmp #$AA
  bne wait_ipl
  lda $2141
  cmp #$BB
  bne wait_ipl
  ; Transfer to $0200: port 1 nonzero, ports 2/3 the address, port 0 = $CC.
  lda #$01
  sta $2141
  stz $2142
  lda #$02
  sta $2143
  lda #$CC
  sta $2140
@echo0:
  cmp $2140
  bne @echo0
  ldx #$0000
@next:
  lda spcprog,x
  sta $2141
  txa
  sta $2140
@echo:
  cmp $2140
  bne @echo
  inx
  cpx #(spcprog_end - spcprog)
  bne @next
  ; Start at $0200: port 1 zero, ports 2/3 the entry, port 0 = last index + 2.
  stz $2141
  stz $2142
  lda #$02
  sta $2143
  txa
  inc a
  sta $2140
@ready:
  lda $2140
  cmp #$5A
  bne @ready
  lda $2141
  sta $10
  lda #$37
  sta $2141
@echo1:
  lda $2143
  cmp #$38
  bne @echo1
  sta $11
  jsr frame
  lda $2142
  sta $12
  ldy #60
@frames:
  jsr frame
  dey
  bne @frames
  lda $2142
  sta $13
  lda #$DD
  sta $14
forever:
  bra forever

; Waits for the start of the next vertical blank.
frame:
@out:
  lda $4212
  bmi @out
@in:
  lda $4212
  bpl @in
  rts

nmi:
irq:
  rti

; The SPC700 image, loaded at $0200 (hand-assembled).
spcprog:
  .byte $CD, $00             ; 0200 MOV X,#0
  .byte $F5, $80, $02        ; 0202 MOV A,$0280+X   register number
  .byte $68, $FF             ; 0205 CMP A,#$FF
  .byte $F0, $0B             ; 0207 BEQ $0214
  .byte $C4, $F2             ; 0209 MOV $F2,A
  .byte $3D                  ; 020B INC X
  .byte $F5, $80, $02        ; 020C MOV A,$0280+X   value
  .byte $C4, $F3             ; 020F MOV $F3,A
  .byte $3D                  ; 0211 INC X
  .byte $2F, $EE             ; 0212 BRA $0202
  .byte $8F, $50, $FA        ; 0214 MOV $FA,#80     timer 0: 8 kHz / 80 = 100 Hz
  .byte $8F, $81, $F1        ; 0217 MOV $F1,#$81    timer 0 on, boot ROM stays mapped
  .byte $8F, $A5, $F5        ; 021A MOV $F5,#$A5
  .byte $8F, $5A, $F4        ; 021D MOV $F4,#$5A    ready
  .byte $E4, $FD             ; 0220 MOV A,$FD       ticks since the last read
  .byte $60                  ; 0222 CLRC
  .byte $84, $20             ; 0223 ADC A,$20
  .byte $C4, $20             ; 0225 MOV $20,A
  .byte $C4, $F6             ; 0227 MOV $F6,A
  .byte $E4, $F5             ; 0229 MOV A,$F5
  .byte $BC                  ; 022B INC A
  .byte $C4, $F7             ; 022C MOV $F7,A
  .byte $2F, $F0             ; 022E BRA $0220
  .res $80 - (* - spcprog), 0
  ; $0280: S-DSP register and value pairs, $FF ends.
  .byte $6C, $20             ; FLG: sound on, out of reset, no echo writes
  .byte $5D, $03             ; DIR $0300
  .byte $04, $00, $14, $00   ; both voices play sample 0
  .byte $02, $00, $03, $10   ; voice 0 pitch $1000: one sample per output sample
  .byte $12, $00, $13, $10   ; voice 1 likewise
  .byte $05, $8F, $06, $E0   ; voice 0 ADSR: attack 15, decay 0, sustain level 7, rate 0
  .byte $15, $00, $17, $7F   ; voice 1 GAIN: direct $7F
  .byte $00, $7F, $01, $00   ; voice 0 left only
  .byte $10, $00, $11, $7F   ; voice 1 right only
  .byte $0C, $7F, $1C, $7F   ; main volume
  .byte $2C, $00, $3C, $00, $0D, $00, $4D, $00, $6D, $80, $7D, $00  ; echo silent
  .byte $3D, $02             ; voice 1 plays noise
  .byte $5C, $00             ; no key-off
  .byte $6C, $30             ; FLG: noise clock rate 16 (every 64 samples)
  .byte $4C, $03             ; key on voices 0 and 1
  .byte $FF
  .res $100 - (* - spcprog), 0
  ; $0300: sample directory, entry 0 starts and loops at $0400.
  .byte $00, $04, $00, $04
  .res $200 - (* - spcprog), 0
  ; $0400: one BRR block, shift 12, filter 0, loop and end: every sample 7 << 12 >> 1.
  .byte $C3, $77, $77, $77, $77, $77, $77, $77, $77
spcprog_end:

.include "header.inc"
