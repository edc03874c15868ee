; A 2 MiB LoROM image holding four stretches of bank $98 at their addresses, written from
; the instruction sequences that their descriptions give (the "at" checks keep every
; instruction at the address its description names):
;
; - the start of gm_nmiHookScrolling ($9884-$98AE): the load of gm_orderScroll, SEP #$30,
;   the six vertical writes (low byte, then $00), the byte swap, the six horizontal
;   writes ($00, then the high byte) and REP #$30; the image stops at $98B0. The order of
;   the registers within each group is not described; this one takes BG1, BG2, BG3;
; - the player-record selectors gm_setPlayerRecordForAnim ($9FE9), gm_setPlayerRecord
;   ($9FFA) and gm_setOpponentRecord ($A00A) with their common tail ($9FFC-$A009), which
;   runs across the page boundary, and gm_animRecordTables ($9FD7) pointing at two small
;   per-character tables; the bytes $A9 $02 $00 $45 at $A00B-$A00E are what modes 1 and 3
;   decode as LDA #$02 and BRK with signature byte $45;
; - the pump of gm_audioStreamBlock from $A3D6: the first load and the wait for the
;   acknowledgement, the groups of four port writes with their delays, the branch back
;   to $A3DE from the next page, the REP #$20 at $A415 and the pointer advance with the
;   bank step, up to the RTL at $A427. The one instruction before the first load is not
;   described; TAX there gives X the sequence number that the wait compares;
; - gm_audioInitFar and gm_audioInit ($A428-$A494) in the described order of stores. The
;   sums of the sound-table offsets are not given instruction by instruction; the ones
;   here form them as described and fill exactly the mode-0 stretch up to the SEP #$20 at
;   $A477 that the page's runs leave for them, with A = $0001 there, so that the one-byte
;   store at $A479 writes the bank $01 and the routine returns $00 in A's high byte.
;
; The driver in bank $80 calls one routine per case and stops (STP); the BRK vector points
; at an STP as well. The tests set the registers before the driver runs.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.segment "BANK80"
.org $808000
  .a16
  .i16
  jsl $989FE9               ; $8000: gm_setPlayerRecordForAnim
  stp
  .res $808010 - *
  jsl $989FFA               ; $8010: gm_setPlayerRecord
  stp
  .res $808020 - *
  jsl $98A00A               ; $8020: gm_setOpponentRecord
  stp
  .res $808030 - *
  jsl $98A3D6               ; $8030: the pump of gm_audioStreamBlock
  stp
  .res $808040 - *
  jsl $98A415               ; $8040: the end of an empty block, entered in mode 0
  stp
  .res $808050 - *
  jsl $98A428               ; $8050: gm_audioInitFar
  stp
  .res $808060 - *
  jsl $989884               ; $8060: gm_nmiHookScrolling, stops at $98B0
  stp
  .res $808100 - *
brk_handler:
  stp                       ; $8100
interrupt:
  rti

.segment "HEADER"
  .byte "VELTRANE SCENE PAGES "   ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(brk_handler), 0, .loword(interrupt), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), $8000, .loword(interrupt)

.segment "BANK81"
.org $818000
  .res $819500 - *
  .byte $05, $10, $20       ; $01:9500: N, M, K of the sound table

.segment "BANK98"
.org $988000
  .res $989884 - *
  .a16
  .i16
  at $989884                ; gm_nmiHookScrolling
  lda a:$0042               ; gm_orderScroll
  at $989887
  sep #$30
  .a8
  .i8
  sta a:$210E               ; BG1VOFS
  stz a:$210E
  sta a:$2110               ; BG2VOFS
  stz a:$2110
  sta a:$2112               ; BG3VOFS
  stz a:$2112
  xba
  stz a:$210D               ; BG1HOFS
  sta a:$210D
  stz a:$210F               ; BG2HOFS
  sta a:$210F
  stz a:$2111               ; BG3HOFS
  sta a:$2111
  at $9898AE
  rep #$30
  at $9898B0
  stp

  .res $989F00 - *
; The per-character byte tables of record numbers, indexed by animation number; the
; selector reads a word and keeps its low byte.
char_table_a:               ; characters 0-2 and 4-8
  .byte $01, $0C, $13, $17, $1A, $21, $22, $24
char_table_b:               ; character 3
  .byte $23, $2E, $27, $FF, $28, $2C, $2D, $31

  .res $989FD7 - *
  at $989FD7                ; gm_animRecordTables
  .word char_table_a & $FFFF, char_table_a & $FFFF, char_table_a & $FFFF, char_table_b & $FFFF
  .word char_table_a & $FFFF, char_table_a & $FFFF, char_table_a & $FFFF, char_table_a & $FFFF
  .word char_table_a & $FFFF

  .a16
  .i16
  at $989FE9                ; gm_setPlayerRecordForAnim
  lda a:$0201               ; gm_character
  asl a
  tax
  lda f:$989FD7,x           ; the character's table
  clc
  adc $ED                   ; gm_reqAnim
  tax
  lda f:$980000,x           ; the record number in the low byte
  at $989FFA                ; gm_setPlayerRecord
  ldx $DA                   ; gm_curPlayer
tail:
  at $989FFC
  and #$00FF
  asl a
  at $98A000
  asl a
  asl a
  clc
  adc #$9B6A                ; gm_playerRecords
  sta a:$03BD,x             ; gm_objRecord
  rtl
  at $98A00A                ; gm_setOpponentRecord
  pha
  lda #$0002
  eor $DA
  and #$0002
  tax
  pla
  bra tail
  at $98A017

  .res $98A3D6 - *
  .a8
  .i8
  at $98A3D6                ; pump: A = sequence number, Y = count - 1
  tax
  lda [$A4],y
wait:
  cpx a:$2142
  bne wait
group:
  at $98A3DE
  sta a:$2140
  dey
  ldx #$05
  nop
:  dex
  bne :-
  lda [$A4],y
  sta a:$2141
  dey
  ldx #$05
  nop
:  dex
  bne :-
  lda [$A4],y
  sta a:$2142
  dey
  ldx #$05
  nop
  nop
:  dex
  at $98A3FF
  bne :-
  at $98A401
  lda [$A4],y
  sta a:$2143
  dey
  bmi done
  ldx #$04
  nop
  nop
:  dex
  bne :-
  lda [$A4],y
  nop
  bra group
done:
  at $98A415
  rep #$20
  .a16
  lda $A4
  clc
  adc a:$1E1A               ; gm_audioChunkLength
  bmi :+
  clc
  adc #$8000
  inc $A6
:  sta $A4
  at $98A427
  rtl

  .a16
  .i16
  at $98A428                ; gm_audioInitFar
  jsr .loword(init)
  rtl
init:
  at $98A42C                ; gm_audioInit
  sei
  php
  rep #$30
  sta a:$1E18               ; gm_audioPartFlags
  stz a:$1E10
  stz a:$1E0A
  stz a:$1E0C
  stz a:$1E20
  lda #$FFFF
  sta a:$1E12
  sta a:$1E22
  lda f:$019500             ; N + 1, three times, + $9503
  and #$00FF
  inc a
  sta $A0
  asl a
  clc
  adc $A0
  clc
  adc #$9503
  sta $A0
  lda f:$019501             ; + M: the offset word of gm_audioUploadPtr
  and #$00FF
  clc
  adc $A0
  sta $A0
  lda f:$019502             ; + K: gm_soundFlagsPtr
  and #$00FF
  clc
  adc $A0
  sta $A8
  lda #$0001
  at $98A477
  sep #$20
  .a8
  sta $AA
  rep #$20
  .a16
  at $98A47D
  stz a:$1E1E
  stz a:$1E1C
  stz a:$1E24
  sep #$20
  .a8
  at $98A488
  lda a:$0E37               ; timer-interrupt enables off
  and #$CF
  sta a:$0E37
  sta a:$4200
  plp
  at $98A494
  rts

  .res $98B000 - *
stream_data:                ; offset k holds ($40 + k) & $FF
  .repeat 256, k
    .byte ($40 + k) & $FF
  .endrepeat

  .res $98FFF8 - *
bank_end_data:              ; the last eight bytes of the bank
  .byte $E1, $E2, $E3, $E4, $E5, $E6, $E7, $E8
