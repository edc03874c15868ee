; The operation suite in native mode with an 8-bit index: 16-bit, then 8-bit accumulator.
.include "ops_suite.inc"
OPS_PROGRAM {0, 0, 1, $200}, {0, 1, 1, $300}
.include "header.inc"
