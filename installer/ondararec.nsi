; The installer of a release: installs the program for the current user (no elevation),
; with a Start-menu shortcut and an uninstaller listed among the installed programs.
; Built by makensis with these defines (cmake/installer.cmake passes them):
;   VERSION      the program's version            OUTFILE   the installer to write
;   PROGRAM_EXE  the built ondararec.exe          FFMPEG_EXE  optional: ffmpeg.exe to carry
;   WEBVIEW2_LOADER  optional: WebView2Loader.dll to carry
; Arguments the updater passes: /S silent, /P passive (progress only), /UPDATE (over an
; installed copy; the user's data is never touched), /R (start the program when done) and
; /ARGS {text} (the rest of the command line, given to the program).
; The program is x86-64, and so is its installer (a 64-bit process sees the real
; folders and registry, with no redirection).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "OndaraRec"
!define EXE "ondararec.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"

Var Passive
Var Update
Var Restart
Var ProgramArgs

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${PRODUCT}"

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  StrCpy $ProgramArgs ""
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/R" $R1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ; Everything after "/ARGS " belongs to the program, blanks included.
  Push $R0
  Push "/ARGS "
  Call TextAfter
  Pop $ProgramArgs
  ; An unattended install shows at most its progress and closes by itself.
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; Leaves on the stack what follows the first occurrence of a marker in a text ("" when none).
; Uses $R0.
Function TextAfter
  Exch $R1 ; marker
  Exch
  Exch $R2 ; text
  Push $R3
  Push $R4
  Push $R5
  StrLen $R3 $R1
  StrCpy $R4 0
  StrCpy $R5 ""
  ${Do}
    StrCpy $R0 $R2 $R3 $R4
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    ${If} $R0 == $R1
      IntOp $R4 $R4 + $R3
      StrCpy $R5 $R2 "" $R4
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  StrCpy $R0 $R5
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Push $R0
FunctionEnd

Function SkipWhenUnattended
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Programa"
  SetOutPath "$INSTDIR"
  ${If} $Update == 1
    DetailPrint "Atualizando o ${PRODUCT} em $INSTDIR"
  ${EndIf}
  ; The program that asked for this update is ending: give it a moment to let go.
  StrCpy $R9 0
  retry:
  ClearErrors
  File "/oname=${EXE}" "${PROGRAM_EXE}"
  ${If} ${Errors}
  ${AndIf} $R9 < 20
    IntOp $R9 $R9 + 1
    Sleep 500
    Goto retry
  ${EndIf}
!ifdef FFMPEG_EXE
  File "/oname=ffmpeg.exe" "${FFMPEG_EXE}"
!else
  !echo "No ffmpeg.exe was given: this installer carries none."
  DetailPrint "Este instalador não traz o ffmpeg.exe: o ${PRODUCT} usará o ffmpeg do caminho de busca."
!endif
!ifdef WEBVIEW2_LOADER
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${EXE}" $ProgramArgs'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\ffmpeg.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
