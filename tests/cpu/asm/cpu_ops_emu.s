; The operation suite in emulation mode.
.include "ops_suite.inc"
OPS_PROGRAM {1, 1, 1, $400}
.include "header.inc"
