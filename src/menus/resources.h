#pragma once
// Numbers of the dialog resources of vlt.rc and of their controls.

#define IDD_MP_HOST 100
#define IDD_MP_JOIN 101

#define IDC_MP_ADDR 1003
#define IDC_MP_PORT 1004
#define IDC_MP_DELAY 1005
#define IDC_MP_NOTE 1006
#define IDC_MP_COPY 1007
#define IDC_MP_LIST 1008
#define IDC_MP_LISTCAPTION 1009
#define IDC_MP_STATIC (-1)
