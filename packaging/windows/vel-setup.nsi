; The Windows installer of the key service, its plug-ins and the console: a per-user install that
; needs no administrator rights, so that home\ with its key store and settings is the user's own.
;
; scripts/package-windows makes it with makensis from the Windows run tree and gives these values:
;   VERSION     the project's version
;   OUT_FILE    the installer to write
;   FILES       an include file that installs every file of the run tree (SetOutPath and File lines)
;   UNFILES     an include file that deletes those files and their directories when empty
;
; The operator's own files are never written over and never removed: properties.conf and
; alarms.conf are made from home\defaults only when absent, and the key store (home\softkey), the
; settings and the logs are files the install does not carry, so an upgrade leaves them as they are
; and the uninstaller leaves them where they are.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "vel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_KEY "Software\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
; The user's local application folder; an earlier install's folder when there is one (an upgrade).
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunConsole)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartConsole
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(KeptFiles)"
!insertmacro MUI_UNPAGE_FINISH

; The first language is the default; Windows' own language picks among them.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString ShortcutName ${LANG_SIMPCHINESE} "维岚加密设备接入管理工具"
LangString ShortcutName ${LANG_ENGLISH} "vel console"
LangString RunConsole ${LANG_SIMPCHINESE} "启动管理工具"
LangString RunConsole ${LANG_ENGLISH} "Start the console"
LangString InUse ${LANG_SIMPCHINESE} "$R0 正在运行。请先退出管理工具和 velserver，然后重试。"
LangString InUse ${LANG_ENGLISH} "$R0 is running. Quit the console and velserver, then retry."
LangString KeptFiles ${LANG_SIMPCHINESE} "程序已删除。密钥库（home\softkey）、设置（properties.conf、alarms.conf）和日志保留在 $INSTDIR\home 中；不再需要时请自行删除。"
LangString KeptFiles ${LANG_ENGLISH} "The programs are removed. The key store (home\softkey), the settings (properties.conf, alarms.conf) and the logs are left in $INSTDIR\home; delete them yourself when you no longer need them."

; A program of the install that is running cannot be replaced or removed: Windows holds its file
; open for writing, so the check opens it for writing. Silent runs give up at once.
!macro CheckNotRunning un
  Function ${un}CheckNotRunning
    Push $R0
    Push $R1
    StrCpy $R1 0
  next:
    StrCmp $R1 0 0 +3
      StrCpy $R0 "$INSTDIR\home\velconsole.exe"
      Goto check
    StrCmp $R1 1 0 done
      StrCpy $R0 "$INSTDIR\home\velserver\velserver.exe"
  check:
    IntOp $R1 $R1 + 1
    IfFileExists "$R0" 0 next
  retry:
    ClearErrors
    FileOpen $0 "$R0" a
    IfErrors 0 free
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(InUse)" /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Quit
  free:
    FileClose $0
    Goto next
  done:
    Pop $R1
    Pop $R0
  FunctionEnd
!macroend
!insertmacro CheckNotRunning ""
!insertmacro CheckNotRunning "un."

Function StartConsole
  ; The console runs in home\, where the service's settings and key store are.
  SetOutPath "$INSTDIR\home"
  Exec '"$INSTDIR\home\velconsole.exe"'
FunctionEnd

Section "-programs"
  Call CheckNotRunning
  !include "${FILES}"

  SetOutPath "$INSTDIR\home"
  IfFileExists "$INSTDIR\home\properties.conf" +2
    CopyFiles /SILENT "$INSTDIR\home\defaults\properties.conf" "$INSTDIR\home\properties.conf"
  IfFileExists "$INSTDIR\home\alarms.conf" +2
    CopyFiles /SILENT "$INSTDIR\home\defaults\alarms.conf" "$INSTDIR\home\alarms.conf"

  ; The shortcut's working directory is the output path: home\.
  CreateShortcut "$SMPROGRAMS\$(ShortcutName).lnk" "$INSTDIR\home\velconsole.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${SETTINGS_KEY}" "Shortcut" "$SMPROGRAMS\$(ShortcutName).lnk"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\home\velconsole.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.CheckNotRunning
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"

  ReadRegStr $0 HKCU "${SETTINGS_KEY}" "Shortcut"
  StrCmp $0 "" +2
    Delete "$0"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  ; Only when empty: what the operator keeps stays.
  RMDir "$INSTDIR"
SectionEnd
