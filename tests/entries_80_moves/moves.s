; A 2 MiB LoROM image holding, at their addresses in bank $80, the instruction sequences of
; these pages that are given one by one: the thirteen hit reaction entries ($80:E10C-$E18C,
; LDA #routine and JMP gm_callRoutineAt, the one at $E184 after JSR
; gm_abortIfOpponentChar7Plus) and the run $80:AD37-$AD4C (gm_aiStampAndHold and the
; character guard of gm_aiReactToOpponent, ending in its BRK). The routines they reach are
; either written as described (gm_callRoutineAt, gm_callReturnAddr,
; gm_abortIfOpponentChar7Plus) or stubs at their addresses: each reaction routine logs its
; number and the X it was entered with, and returns.
;
; The driver runs the case named by $00F0 and stops (STP):
;   0  every reaction entry in table order, with X = dp $7A = $0040 and the opponent's
;      character ($0201 + dp $7A) = the word at $00F4;
;   1  the character guard with gm_character = the word at $00F4 (8 takes the BRK, whose
;      handler stops; any other returns from the stub of gm_taskEndUnlessRound to $AD50);
;   2  gm_aiStampAndHold with dp $DA = the word at $00F8 and dp $02 = the word at $00FA.
; The log of case 0 is at $0300 (pairs of words: routine number, X), its length in $00F2;
; the stub of gm_taskEndUnlessRound stores $1111 at $00F6.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

; The reaction routine stubs: number, then the log.
.macro reaction id
  lda #id
  jmp .loword(logit)
.endmacro

; One reaction entry called as gm_afterDamage calls it, with X = dp $7A.
.macro callEntry addr
  ldx z:$7A
  jsr addr
.endmacro

kOpponent = $0040               ; dp $7A: the opponent block offset of the test

.segment "BANK80"
.org $808000
  .a8
  .i8
  sei
  clc
  xce
  jml start
start:
  rep #$30
  .a16
  .i16
  lda #$1FFF
  tcs
  lda #$0100
  tcd
  pea $8080
  plb
  plb
  lda a:$00F0
  asl a
  tax
  jmp (.loword(cases),x)
cases:
  .word .loword(caseReactions), .loword(caseGuard), .loword(caseStampAndHold)

caseReactions:
  stz a:$00F2
  lda #kOpponent
  sta z:$7A
  tax
  lda a:$00F4
  sta a:$0201,x             ; the opponent's character in its block
  callEntry $E10C
  callEntry $E124
  callEntry $E12A
  callEntry $E136
  callEntry $E13C
  callEntry $E148
  callEntry $E154
  callEntry $E160
  callEntry $E16C
  callEntry $E172
  callEntry $E178
  callEntry $E17E
  callEntry $E184
  stp

caseGuard:
  lda a:$00F4
  sta a:$0201               ; gm_character
  jsr $AD44                 ; gm_aiReactToOpponent
  stp

caseStampAndHold:
  lda a:$00F8
  sta z:$DA                 ; gm_curPlayer
  lda a:$00FA
  sta z:$02                 ; the frame count
  jmp $AD37                 ; gm_aiStampAndHold

  .res $808E64 - *
  stp                       ; gm_playerAnim1ETask

  .res $80917C - *
  lda #$1111                ; gm_taskEndUnlessRound: marks its call
  sta a:$00F6
  rts

  .res $80A72A - *
  beq :+                    ; gm_callReturnAddr: A = 0 returns at once,
  pha                       ; else continues at A + 1
: rts

; ---- gm_aiStampAndHold and the character guard ----
  .res $80AD37 - *
  ldx z:$DA
  lda z:$02
  sta a:$1CC2,x             ; gm_aiHoldStamp
  dec a:$1CBE,x             ; gm_aiHoldCount
  at $80AD41
  jmp $8E64                 ; gm_playerAnim1ETask
  at $80AD44
  lda a:$0201               ; gm_character
  cmp #$0008
  bne :+
  at $80AD4C
  .byte $00                 ; BRK: its signature byte is the opcode of the JSR
: jsr $917C                 ; gm_taskEndUnlessRound
  at $80AD50
  stp

; ---- gm_callRoutineAt and the reaction entries ----
  .res $80E0E1 - *
  dec a
  jsr $A72A                 ; gm_callReturnAddr
  at $80E0E5
  rts

.macro entry addr, routine
  .res addr - *
  lda #routine
  jmp $E0E1                 ; gm_callRoutineAt
.endmacro

  entry $80E10C, $E223      ; gm_hitReactNone
  entry $80E124, $E566      ; gm_hitReactFlash35
  entry $80E12A, $E57B      ; gm_hitReact35
  entry $80E136, $E4BC      ; gm_hitReactFall21
  entry $80E13C, $E581      ; gm_hitReactFall2C
  entry $80E148, $E57B      ; gm_hitReact35
  entry $80E154, $E5D0      ; gm_hitReact35Flash
  entry $80E160, $E5FA      ; gm_hitReact35B
  entry $80E16C, $E5AA      ; gm_hitReact33B
  entry $80E172, $E488      ; gm_hitReact34
  entry $80E178, $E474      ; gm_hitReact33
  entry $80E17E, $E587      ; gm_hitReactGuardOr33B
  at $80E184
  jsr $E1B7                 ; gm_abortIfOpponentChar7Plus
  lda #$E3CF                ; gm_hitGroundFall30
  jmp $E0E1

; ---- gm_abortIfOpponentChar7Plus ----
  .res $80E1B7 - *
  phx
  ldx z:$7A
  lda a:$0201,x
  plx
  cmp #$0007
  bcc :+
  pla                       ; 7 or more: the calling entry returns at once
: at $80E1C4
  rts

; ---- the reaction routines (stubs) ----
  .res $80E223 - *
  reaction 1                ; gm_hitReactNone
  .res $80E3CF - *
  reaction 12               ; gm_hitGroundFall30
  .res $80E474 - *
  reaction 10               ; gm_hitReact33
  .res $80E488 - *
  reaction 9                ; gm_hitReact34
  .res $80E4BC - *
  reaction 4                ; gm_hitReactFall21
  .res $80E566 - *
  reaction 2                ; gm_hitReactFlash35
  .res $80E57B - *
  reaction 3                ; gm_hitReact35
  .res $80E581 - *
  reaction 5                ; gm_hitReactFall2C
  .res $80E587 - *
  reaction 11               ; gm_hitReactGuardOr33B
  .res $80E5AA - *
  reaction 8                ; gm_hitReact33B
  .res $80E5D0 - *
  reaction 6                ; gm_hitReact35Flash
  .res $80E5FA - *
  reaction 7                ; gm_hitReact35B

  .res $80F000 - *
logit:                      ; A = routine number, X as the routine was entered
  ldy a:$00F2
  sta a:$0300,y
  txa
  sta a:$0302,y
  tya
  clc
  adc #$0004
  sta a:$00F2
  rts

  .res $80FF00 - *
brkHandler:
  stp
interrupt:
  rti

.segment "HEADER"
  .byte "VELTRANE PAGE FIXTURE"   ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(brkHandler), 0, .loword(interrupt), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), $8000, .loword(interrupt)
