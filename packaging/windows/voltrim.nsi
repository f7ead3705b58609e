; The Windows installer of Voltrim: the programs under Program Files, a
; Start-menu entry with the icon for the window and one for the demo, and an
; uninstaller listed among the installed apps. makensis gets VERSION, STAGE
; (the folder to install), OUTFILE, ICON and FILES (files.nsh: what to
; install and remove, file by file) from packaging/windows/CMakeLists.txt.
;
; The folder is always a Voltrim folder of its own: a folder chosen that does
; not end in \Voltrim gets one inside it, and a folder that already holds
; something is refused unless it is where this Voltrim is installed. The
; uninstaller removes the files it installed, by name, and then each folder
; only when it is empty; a file of the user's stays, and so does its folder.
; A 64-bit installer: the programs it installs are 64-bit ones.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "${FILES}"

Name "Voltrim"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Voltrim"
RequestExecutionLevel admin
BrandingText "Voltrim ${VERSION}"

!define PUBLISHER "Voltrim maintainers"
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Voltrim"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "Voltrim setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 ${PUBLISHER}; GPL-3.0-or-later"
VIAddVersionKey /LANG=1033 "OriginalFilename" "voltrim-setup-${VERSION}.exe"

LicenseText "Voltrim is free software under the GNU General Public License, version 3 or later. Qt, built into it, is used under the GNU Lesser General Public License, version 3; its licence texts are installed in licenses\Qt." "I agree"
LicenseData "${STAGE}\LICENSE.txt"

Page license
Page directory "" "" leaveDirectory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voltrim"

; $INSTDIR without backslashes at its end, then with \Voltrim appended unless
; it already ends so: the programs get a folder of their own.
Function endInVoltrim
    ${DoWhile} $INSTDIR != ""
        StrCpy $0 $INSTDIR 1 -1
        ${IfNot} $0 == "\"
            ${ExitDo}
        ${EndIf}
        StrCpy $INSTDIR $INSTDIR -1
    ${Loop}
    StrCpy $0 $INSTDIR "" -8
    ${IfNot} $0 == "\Voltrim"
        StrCpy $INSTDIR "$INSTDIR\Voltrim"
    ${EndIf}
FunctionEnd

; $0 becomes 1 when $INSTDIR holds anything and is not the folder that the
; installed Voltrim is registered in, else 0.
Function checkForeignFolder
    StrCpy $0 0
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 == $INSTDIR
        Return
    ${EndIf}
    FindFirst $2 $3 "$INSTDIR\*"
    ${DoWhile} $3 != ""
        ${If} $3 != "."
        ${AndIf} $3 != ".."
            StrCpy $0 1
            ${ExitDo}
        ${EndIf}
        FindNext $2 $3
    ${Loop}
    FindClose $2
FunctionEnd

Function .onInit
    SetRegView 64
    SetShellVarContext all
    ; A silent install (/S, with /D=folder) meets no folder page.
    ${If} ${Silent}
        Call endInVoltrim
        Call checkForeignFolder
        ${If} $0 == 1
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Function leaveDirectory
    Call endInVoltrim
    Call checkForeignFolder
    ${If} $0 == 1
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR already holds files that Voltrim did not install. Choose an empty folder, or a new one."
        Abort
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Voltrim" sectionVoltrim
    !insertmacro VOLTRIM_INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Voltrim"
    CreateShortcut "$SMPROGRAMS\Voltrim\Voltrim.lnk" "$INSTDIR\Voltrim.exe" "" "$INSTDIR\Voltrim.exe" 0
    CreateShortcut "$SMPROGRAMS\Voltrim\Voltrim demo.lnk" "$INSTDIR\voltrim-demo.exe" "" \
        "$INSTDIR\Voltrim.exe" 0 SW_SHOWNORMAL "" "The Voltrim window with a simulated charger"

    SectionGetSize ${sectionVoltrim} $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Voltrim"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Voltrim.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Voltrim\Voltrim.lnk"
    Delete "$SMPROGRAMS\Voltrim\Voltrim demo.lnk"
    RMDir "$SMPROGRAMS\Voltrim"
    !insertmacro VOLTRIM_REMOVE_FILES
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
