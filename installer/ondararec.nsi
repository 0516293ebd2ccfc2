; The installer of a release: installs the program for the current user (no elevation),
; with a Start-menu shortcut and an uninstaller listed among the installed programs.
; Built by makensis with these defines (cmake/installer.cmake passes them):
;   VERSION      the program's version            OUTFILE   the installer to write
;   PROGRAM_EXE  the built ondararec.exe          FFMPEG_EXE  optional: ffmpeg.exe to carry
;   WEBVIEW2_LOADER  optional: WebView2Loader.dll to carry
; Arguments the updater passes: /S silent, /P passive (progress only), /UPDATE (over an
; installed copy; the user's data is never touched), /R (start the program when done),
; /PID={n} (the program that started the update, which is ending: its files are replaced
; once it has) and /ARGS {text} (the rest of the command line, given to the program).
; An update whose files cannot be replaced changes nothing, leaves the line of
; ${FAILURE_NOTE} beside the program for it to show, and starts the program again as it was.
; The program is x86-64, and so is its installer (a 64-bit process sees the real
; folders and registry, with no redirection).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "OndaraRec"
!define EXE "ondararec.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define FAILURE_NOTE "atualizacao-falhou.txt"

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
Var WaitPid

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
  StrCpy $WaitPid ""
  ClearErrors
  ${GetOptions} $R0 "/PID=" $R1
  ${IfNot} ${Errors}
    StrCpy $WaitPid $R1
  ${EndIf}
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
  ; The program that asked for this update is ending: wait for its process (at most
  ; 30 s), whose files it holds until then.
  ${If} $WaitPid != ""
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $WaitPid) p .r0'
    ${If} $0 != 0
      DetailPrint "Esperando o ${PRODUCT} terminar"
      System::Call 'kernel32::WaitForSingleObject(p r0, i 30000) i .r1'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
  ; A file that cannot be written is skipped with the error flag set, never a dialog;
  ; whatever else still holds one gets a few seconds more.
  SetOverwrite try
  StrCpy $R9 0
  retry:
  ClearErrors
  File "/oname=${EXE}" "${PROGRAM_EXE}"
!ifdef FFMPEG_EXE
  File "/oname=ffmpeg.exe" "${FFMPEG_EXE}"
!endif
!ifdef WEBVIEW2_LOADER
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
!endif
  ${If} ${Errors}
    ${If} $R9 < 20
      IntOp $R9 $R9 + 1
      Sleep 500
      Goto retry
    ${EndIf}
    Call NotReplaced
  ${EndIf}
  SetOverwrite on
  Delete "$INSTDIR\${FAILURE_NOTE}"
!ifndef FFMPEG_EXE
  !echo "No ffmpeg.exe was given: this installer carries none."
  DetailPrint "Este instalador não traz o ffmpeg.exe: o ${PRODUCT} usará o ffmpeg do caminho de busca."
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

; The files stay as they were: the version installed is still the old one, and so is
; what the uninstaller lists. Leaves the line for the program, then stops.
Function NotReplaced
  ClearErrors
  FileOpen $R8 "$INSTDIR\${FAILURE_NOTE}" w
  ${IfNot} ${Errors}
    FileWriteUTF16LE /BOM $R8 "A atualização para a versão ${VERSION} não foi instalada: os arquivos do ${PRODUCT} continuaram em uso. Feche o ${PRODUCT} e instale de novo."
    FileClose $R8
  ${EndIf}
  MessageBox MB_OK|MB_ICONEXCLAMATION "Não consegui substituir os arquivos do ${PRODUCT}: eles continuam em uso. Feche o ${PRODUCT} e tente de novo." /SD IDOK
  Abort
FunctionEnd

; The program that asked for the update is back, unchanged.
Function .onInstFailed
  ${If} $Restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}" $ProgramArgs'
  ${EndIf}
FunctionEnd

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
  Delete "$INSTDIR\${FAILURE_NOTE}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
