; The operation suite in native mode with a 16-bit index: 16-bit, then 8-bit accumulator.
.include "ops_suite.inc"
OPS_PROGRAM {0, 0, 0, $000}, {0, 1, 0, $100}
.include "header.inc"
