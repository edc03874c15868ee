; A 2 MiB LoROM image with the instructions whose bytes are known in full: the reset entry
; stub at $00:8000 (bank $80's bytes, as the reset reaches them in bank $00), the two task
; yields at $9684 (PLA; STA dp $DE; RTS) and $9688 (PLA; PHX; LDX dp $7A; STA dp $DE,X; PLX;
; RTS), in bank $B1 the run $AE00-$AE1B, the WDM #$C3 at $BF71 and the run $C013-$C032
; around JSL $30:5080, and in bank $F9 the four overlapping decodes of $BCEF-$BD45.
;
; Of the $B1 run $C013-$C032 only these bytes are fixed: JSL $30:5080 at $C019, whose bank byte $30 at
; $C01C is a BMI whose offset $30 at $C01D is itself a BMI (offset $78, an SEI at $C01E),
; LDY at $C029 with the bytes $03 $0E $03 $09 behind it (LDY #$0E03 / ORA $09,S with 16-bit
; index registers, LDY #$03 / ASL $0903 with 8-bit ones), and COP #$FD at $C032. The other
; instructions are chosen with the lengths that the run's counts leave for them: four
; entries in $C013-$C018, four in $C01F-$C028 and two in $C02E-$C031.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.segment "BANK80"
.org $808000
  sei
  clc
  xce
  stz a:$4200
  stz a:$0E37
  cld
  lda #$01
  sta a:$420D
  jml $808013
  at $808013
  stp                       ; where gm_boot would start
vector:
  stp
  .res $809684 - *
  pla                       ; gm_taskYield
  sta z:$DE
  rts
  pla                       ; gm_taskYieldOpponent
  phx
  ldx z:$7A
  sta z:$DE,x
  plx
  rts

.segment "HEADER"
  .byte "VELTRANE LOW FIXTURE "   ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(vector), .loword(vector), 0, .loword(vector), 0, .loword(vector)
  .word 0, 0, .loword(vector), 0, 0, .loword(vector), $8000, .loword(vector)

.segment "BANKB1"
.org $B18000
; $AE00-$AE1B: nine entries, the first SBC long,X, the last two JSR ($FC02,X) and COP #$FC;
; the six between are chosen with the lengths that fill the bytes.
  .res $B1AE00 - *
  .byte $FF, $10, $00, $7E  ; SBC $7E:0010,X
  .byte $0F, $20, $00, $7E  ; ORA $7E:0020
  .byte $0F, $30, $00, $7E  ; ORA $7E:0030
  .byte $0C, $40, $00       ; TSB $0040
  .byte $0C, $42, $00       ; TSB $0042
  .byte $1C, $44, $00       ; TRB $0044
  .byte $1C, $46, $00       ; TRB $0046
  at $B1AE18
  .byte $FC, $02, $FC       ; JSR ($FC02,X)
  .byte $02, $FC            ; COP #$FC
  .res $B1BF71 - *
  .byte $42, $C3            ; WDM #$C3
  .res $B1C013 - *
  clc
  sec
  .byte $03, $01            ; ORA $01,S
  .byte $03, $02            ; ORA $02,S
  at $B1C019
  .byte $22, $80, $50, $30  ; JSL $30:5080; $C01C: BMI +$30 (to $C04E)
  .byte $30, $78            ; $C01D: BMI +$78 (to $C097), also the offset of the BMI at
                            ; $C01C; $C01E: SEI, where that BMI goes on when not taken
  at $B1C01F
  .byte $0F, $07, $08, $07  ; ORA $07:0807
  .byte $03, $03            ; ORA $03,S
  .byte $07, $04            ; ORA [$04]
  .byte $01, $05            ; ORA ($05,X)
  at $B1C029
  .byte $A0, $03, $0E, $03, $09
  at $B1C02E
  .byte $03, $06            ; ORA $06,S
  .byte $03, $07            ; ORA $07,S
  at $B1C032
  .byte $02, $FD            ; COP #$FD

; Bank $F9: bytes that decode, in mode 0, to the four runs listed address by address, with
; the given instructions where they are named (the two SBC that meet at $BD06, CPX $ECF0
; and the two BEQ, TRB $FC04, the SEDs, the two CPX #, SBC $AE:BBFF,X and $78:FF07,X,
; COP #$03, RTS) and one-byte-operand ORA and TSB forms elsewhere. In $BD28-$BD3F every byte
; is the opcode of one run and the operand of the other.
.segment "BANKF9"
.org $F98000
  .res $F9BCEF - *
  .byte $03, $01            ; $BCEF ORA $01,S
  .byte $01, $02            ; $BCF1 ORA ($02,X)
  .byte $04, $03            ; $BCF3 TSB $03
  .byte $07, $04            ; $BCF5 ORA [$04]
  .byte $0F, $07, $08, $07  ; $BCF7 ORA $07:0807
  .byte $03, $05            ; $BCFB ORA $05,S
  .byte $01, $06            ; $BCFD ORA ($06,X)
  .byte $04                 ; $BCFF TSB $07
  .byte $07                 ; $BD00 ORA [$03]
  .byte $03                 ; $BD01 ORA $FF,S
  .byte $FF                 ; $BD02 SBC $FD:EAFD,X
  .byte $FD, $EA, $FD       ; $BD03 SBC $FDEA,X
  at $F9BD06
  .byte $EC, $F0, $EC       ; CPX $ECF0
  .byte $F0, $E4            ; $BD09 BEQ $BCEF
  .byte $F0, $1C            ; $BD0B BEQ $BD29
  .byte $1C, $04, $FC       ; $BD0D TRB $FC04
  .byte $01, $01            ; $BD10 ORA ($01,X)
  .byte $03, $02            ; $BD12 ORA $02,S
  .byte $F8, $F8            ; $BD14 SED; SED
  .byte $04, $04            ; $BD16 TSB $04
  .byte $F8                 ; $BD18 SED
  .byte $E0, $34, $12       ; $BD19 CPX #$1234
  .byte $F8, $F8            ; $BD1C SED; SED
  .byte $09, $00, $01       ; $BD1E ORA #$0100
  .byte $FF, $FF, $BB, $AE  ; $BD21 SBC $AE:BBFF,X
  .byte $E0, $00, $80       ; $BD25 CPX #$8000
  at $F9BD28
  .repeat 11
  .byte $03, $01            ; ORA $01,S at the even address, ORA ($03,X) at the odd one
  .endrepeat
  .byte $02, $03            ; $BD3E COP #$03; $BD3D ORA ($02,X); $BD3F ORA $F8,S
  .byte $F8
  .byte $FF, $07, $FF, $78  ; $BD41 SBC $78:FF07,X
  .byte $60                 ; $BD45 RTS
