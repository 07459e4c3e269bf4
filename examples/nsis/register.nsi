; register.nsi: the set-up program of a product, which registers the product
; through KORVELLIB.dll on its last page. Built in this folder of the kit,
; whose ..\..\bin holds the DLL:
;
;   makensis register.nsi                  example-setup.exe, beside this file
;   makensis -DPHONE=5550000 register.nsi  another number of KORVELLIB.INI
;
; The set-up program runs from wherever it was downloaded, not from the
; install folder, so it loads the library by its full path there, with
; KORVELLIB.INI beside it. Run silently, it takes the card's fields from
; its command line, shows nothing and exits with the library's answer:
;
;   example-setup.exe /S /NAME=Mary Sample /COMPANY=Example Ltd /SERIAL=ET-0001 /D=C:\Example

Unicode true
RequestExecutionLevel user

!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh

; The registration service's number, which KORVELLIB.INI's book leads to
; the service, and how Korvel_Transmit dials it.
!ifndef PHONE
  !define PHONE 5551234
!endif
!define FIRST_PORT 1
!define BAUD 2400
!define DIAL_TRIES 3
!define DIAL_WAIT_SECONDS 60
!define PROTOCOL 2
!define BLOCK_SIZE 1024
; The library's status window shows the stages; a silent install shows none.
!define VERBOSITY 1

Name "Example Product"
OutFile example-setup.exe
InstallDir "$LOCALAPPDATA\Example Product"
ShowInstDetails show

Var CardName
Var CardCompany
Var CardSerial
Var NameField
Var CompanyField
Var SerialField

Page directory
Page instfiles
Page custom RegistrationPage RegistrationLeave

Section
  SetOutPath $INSTDIR
  File ..\..\bin\KORVELLIB.dll
  ; The library reads its network modem's book from its own folder.
  File KORVELLIB.INI
SectionEnd

Function .onInit
  ${GetParameters} $0
  ${GetOptions} $0 /NAME= $CardName
  ${GetOptions} $0 /COMPANY= $CardCompany
  ${GetOptions} $0 /SERIAL= $CardSerial
FunctionEnd

; A silent install has no pages: it registers once the files are in place.
Function .onInstSuccess
  ${If} ${Silent}
    Call Register
    SetErrorLevel $0
  ${EndIf}
FunctionEnd

Function RegistrationPage
  ; The last page: its button registers, and the files are in place already.
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Register"
  GetDlgItem $0 $HWNDPARENT 3
  EnableWindow $0 0
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Register the product: Register sends your registration card to the registration service."
  Pop $0
  ${NSD_CreateLabel} 0 32u 30% 12u "Name"
  Pop $0
  ${NSD_CreateText} 32% 30u 68% 12u $CardName
  Pop $NameField
  ${NSD_CreateLabel} 0 50u 30% 12u "Company"
  Pop $0
  ${NSD_CreateText} 32% 48u 68% 12u $CardCompany
  Pop $CompanyField
  ${NSD_CreateLabel} 0 68u 30% 12u "Serial number"
  Pop $0
  ${NSD_CreateText} 32% 66u 68% 12u $CardSerial
  Pop $SerialField
  nsDialogs::Show
FunctionEnd

; A page's leave function runs on the thread of the set-up window, whose
; messages the library keeps flowing while it registers; a Section would
; run on a thread of its own.
Function RegistrationLeave
  ${NSD_GetText} $NameField $CardName
  ${NSD_GetText} $CompanyField $CardCompany
  ${NSD_GetText} $SerialField $CardSerial
  Call Register
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONINFORMATION "$1."
  ${Else}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$1 (answer $0).$\n$\nRetry, or Cancel to finish without registering." \
      IDCANCEL done
    Abort
  done:
  ${EndIf}
FunctionEnd

; Writes the card and sends it: $0 is the answer, $1 its meaning. The
; fields go to the library through registers, never inside a call's text,
; where a quote or a parenthesis of theirs would change the call.
Function Register
  ; By its full path: the system's search does not look in the install
  ; folder. The path too goes in a register, since one such as "Program
  ; Files (x86)" would break the call's text; later calls find the loaded
  ; module by its name.
  StrCpy $2 "$INSTDIR\KORVELLIB.dll"
  System::Call "kernel32::LoadLibrary(t r2) p .r3"
  ; The one stdcall export, called without ?c: it answers 1.
  System::Call "KORVELLIB::Korvel_Hardware(i 0) i .r3"
  ${If} $3 != 1
    StrCpy $0 -1
    StrCpy $1 "KORVELLIB.dll could not be loaded from $INSTDIR"
    Return
  ${EndIf}

  ; Every other export is cdecl: ?c. Texts are 8-bit (m, not t); an output
  ; m is a buffer of NSIS_MAX_STRLEN bytes, more than KORVEL_OS_VERSION_SIZE.
  System::Call "KORVELLIB::Korvel_CPUtype() i .r4 ?c"
  System::Call "KORVELLIB::Korvel_MemoryData(i 1) i .r5 ?c"
  System::Call "KORVELLIB::Korvel_OSversion(i 0, m .r6) i ?c"
  StrCpy $2 "$INSTDIR\REGCARD.TXT"
  ClearErrors
  FileOpen $3 $2 w
  ${If} ${Errors}
    StrCpy $0 101
    StrCpy $1 "The card file could not be written"
    Return
  ${EndIf}
  FileWrite $3 "Name: $CardName$\r$\n"
  FileWrite $3 "Company: $CardCompany$\r$\n"
  FileWrite $3 "Serial number: $CardSerial$\r$\n"
  FileWrite $3 "Processor code: $4$\r$\n"
  FileWrite $3 "Memory: $5 thousand bytes$\r$\n"
  FileWrite $3 "Windows version: $6$\r$\n"
  FileClose $3

  StrCpy $3 "${PHONE}"
  StrCpy $4 $CardSerial
  ${If} ${Silent}
    StrCpy $5 0
    StrCpy $6 0
  ${Else}
    StrCpy $5 ${VERBOSITY}
    StrCpy $6 $HWNDPARENT
  ${EndIf}
  ; No callback (0): the status window, owned by the set-up window, shows
  ; the reports instead.
  System::Call "KORVELLIB::Korvel_Transmit(i 0, p r6, p 0, i r5, m r2, m r3, m r4, i ${DIAL_TRIES}, \
    i ${DIAL_WAIT_SECONDS}, i ${FIRST_PORT}, i ${BAUD}, i ${PROTOCOL}, i ${BLOCK_SIZE}, i 0) i .r0 ?c"
  ${Select} $0
    ${Case} 0
      StrCpy $1 "Thank you: the product is registered"
    ${Case} 101
      StrCpy $1 "The card file could not be read"
    ${Case} 102
      StrCpy $1 "A registration is already running"
    ${Case} 104
      StrCpy $1 "No modem was found"
    ${Case} 105
      StrCpy $1 "Out of memory"
    ${Case} 106
      StrCpy $1 "The registration service could not be reached"
    ${Case} 107
      StrCpy $1 "The registration service did not answer the login"
    ${Case} 108
      StrCpy $1 "The registration service did not take the card"
    ${Case} 109
      StrCpy $1 "The card was sent, but the phone did not hang up"
    ${Case} 110
      StrCpy $1 "The registration was aborted"
    ${CaseElse}
      StrCpy $1 "The registration failed"
  ${EndSelect}
FunctionEnd
