; The Windows installer of Voltrim: both programs under Program Files, a
; Start-menu entry with the icon, and an uninstaller listed among the
; installed apps. makensis gets VERSION, STAGE (the folder to install),
; OUTFILE and ICON from packaging/windows/CMakeLists.txt.
; A 64-bit installer: the programs it installs are 64-bit ones.
Target amd64-unicode
SetCompressor /SOLID lzma

Name "Voltrim"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Voltrim"
RequestExecutionLevel admin
BrandingText "Voltrim ${VERSION}"

LicenseText "Voltrim is free software under the GNU General Public License, version 3 or later. Qt, built into it, is used under the GNU Lesser General Public License, version 3; its licence texts are installed in licenses\Qt." "I agree"
LicenseData "${STAGE}\LICENSE.txt"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltrim"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Voltrim"
    SetOutPath "$INSTDIR"
    File "${STAGE}\Voltrim.exe"
    File "${STAGE}\voltrim-cli.exe"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\README.txt"
    SetOutPath "$INSTDIR\examples"
    File "${STAGE}\examples\R7-sample-1.0.20.prg"
    SetOutPath "$INSTDIR\licenses"
    File /r "${STAGE}\licenses\*"
    SetOutPath "$INSTDIR"

    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Voltrim"
    CreateShortcut "$SMPROGRAMS\Voltrim\Voltrim.lnk" "$INSTDIR\Voltrim.exe" "" "$INSTDIR\Voltrim.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Voltrim"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Voltrim.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Voltrim\Voltrim.lnk"
    RMDir "$SMPROGRAMS\Voltrim"
    Delete "$INSTDIR\Voltrim.exe"
    Delete "$INSTDIR\voltrim-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\examples\R7-sample-1.0.20.prg"
    RMDir "$INSTDIR\examples"
    ; A folder of our own, filled by the installer alone.
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
