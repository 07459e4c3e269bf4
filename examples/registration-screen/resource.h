/* Control ids of the registration screen's dialog, shared by the .rc and
   the .c file (and by the tests that drive the screen). */
#ifndef REGISTRATION_SCREEN_RESOURCE_H
#define REGISTRATION_SCREEN_RESOURCE_H

#define IDD_REGISTRATION 100

#define IDC_NAME 101
#define IDC_COMPANY 102
#define IDC_ADDRESS 103
#define IDC_PRODUCT 104
#define IDC_SERIAL 105

#define IDC_MACHINE 110
#define IDC_STATE 111
#define IDC_REPORTS 112

#define IDC_REGISTER 120
#define IDC_ABORT 121
#define IDC_PRINT 122
#define IDC_PRINT_SETUP 123

#endif
