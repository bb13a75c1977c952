; Lumbra Disk setup and uninstaller, as an NSIS 3 script: the product's setup order, with
; _LMBINST.DLL doing what the script language cannot. Calls go through the System plug-in; every
; export is stdcall (System's default) and takes ANSI texts ("m"), whatever the installer's
; character set. A null text is "p 0": "m n" would pass an empty text "", which the DLL takes as
; it is (WaitForSetup would then look for a window with an empty class and title, and never find
; the installer engine's).
;
;   makensis -DPRODUCT_FILES=FOLDER [-DLMB_DLL=PATH\_LMBINST.DLL] [-DOUTFILE=NAME.exe]
;            [-DWAIT_SECONDS=N] [-DUNICODE_INSTALLER=false]
;            [-DSIGN_CERT=CERT.pem -DSIGN_KEY=KEY.pem [-DSIGN_PASS_FILE=FILE]] lumbra_disk.nsi
;
; PRODUCT_FILES      the product's files, installed as they are: VEXDEF32.DLL, and the Windows
;                    Help files in Help\
; LMB_DLL            the _LMBINST.DLL to ship (default ..\..\_LMBINST.DLL, where it lies from
;                    examples\nsis\ in the release zip)
; OUTFILE            the installer to write (default LumbraDiskSetup.exe)
; WAIT_SECONDS       how long setup looks for another installer engine's window (default 2: an
;                    engine that runs has its window up, and two looks a second apart find it;
;                    every setup waits this long when none runs. A launcher that starts an engine
;                    itself gives it the time that engine needs to show its window)
; VERSION            the product's version (default 14.1)
; UNICODE_INSTALLER  false builds an ANSI installer (default true)
; SIGN_CERT, SIGN_KEY  sign the setup and the uninstaller inside it with osslsigncode
;                    (Authenticode, SHA-256); SIGN_PASS_FILE holds the key's passphrase, if any;
;                    SIGN_TIMESTAMP is an RFC 3161 time-stamp server's URL (recommended: without
;                    a time stamp the signature stops verifying when the certificate expires)
;
; makensis works from this script's folder: give the paths absolute.
;
; Exit codes (what a silent run, /S, returns; an interactive run shows the same message first):
;   0     setup or removal done
;   3     another Lumbra Disk setup holds the single-instance lock; nothing done
;   4     removal refused: other Tessmark products still use the shared components; nothing removed
;   5     _LMBINST.DLL could not be loaded or called (a missing or damaged file); setup stops
;         before it installs anything, and removal removes nothing, since the uninstall gate
;         could not be asked
;   6     not run by an administrator; nothing done
;   7     another installer engine is still running and cannot be watched (WaitForSetup -3: its
;         process cannot be opened; -4: its exit code cannot be read); nothing installed. Waiting
;         on regardless could install into the middle of the other installation.
;   9     a newer version is installed already; nothing done (remove it first)
;   8     installed, but not registered with the Fernwire updater (SetupFernwire 0): the product
;         works, but gets no updates until setup is run again with the updater in place
;   3010  done; files that were in use are replaced (setup) or removed (removal) when Windows
;         restarts (/REBOOTOK)
;
; WaitForSetup -2 (no other installer engine's window within WAIT_SECONDS) is the usual case, not
; a failure: setup goes on.

!define /ifndef UNICODE_INSTALLER true
Unicode ${UNICODE_INSTALLER}

!ifndef PRODUCT_FILES
  !error "define PRODUCT_FILES (the product's files: VEXDEF32.DLL and Help\)"
!endif
!define /ifndef LMB_DLL "..\..\_LMBINST.DLL"
!define /ifndef OUTFILE LumbraDiskSetup.exe
!define /ifndef WAIT_SECONDS 2

!define EXIT_ANOTHER_SETUP 3
!define EXIT_REMOVAL_REFUSED 4
!define EXIT_HELPER_FAILED 5
!define EXIT_NOT_ADMIN 6
!define EXIT_ENGINE_NOT_WATCHABLE 7
!define EXIT_NO_UPDATER 8
!define EXIT_NEWER_INSTALLED 9
!define EXIT_REBOOT_NEEDED 3010

!define PRODUCT "Lumbra Disk"
!define PUBLISHER "Tessmark"
!define /ifndef VERSION "14.1"
; What the DLL reads at removal ("InstallDir", "VexDefs") and what removal takes away again.
!define SETUP_KEY "Software\Tessmark\Bramor Lumbra\Setup"
!define VEXDEFS_ENTRY "LUMBRA DISK 2001"
!define ARP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra Disk"

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
; A second setup offers the folder of the first one.
InstallDirRegKey HKLM "${SETUP_KEY}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright ${PUBLISHER}"

; Signing at build time: makensis runs the command on the finished setup (!finalize) and on the
; uninstaller before it is packed into the setup (!uninstfinalize). "= 0": a failed signing
; fails the build.
!ifdef SIGN_CERT
  !ifndef SIGN_KEY
    !error "SIGN_CERT needs SIGN_KEY (the certificate's private key)"
  !endif
  !ifdef SIGN_PASS_FILE
    !define SIGN_PASS_OPTION '-readpass "${SIGN_PASS_FILE}"'
  !else
    !define SIGN_PASS_OPTION ''
  !endif
  !ifdef SIGN_TIMESTAMP
    !define SIGN_TS_OPTION '-ts "${SIGN_TIMESTAMP}"'
  !else
    !define SIGN_TS_OPTION ''
  !endif
  !ifdef NSIS_WIN32_MAKENSIS
    !define SIGN_REPLACE 'move /y "%1.signed" "%1"'
  !else
    !define SIGN_REPLACE 'mv -f "%1.signed" "%1"'
  !endif
  !define SIGN 'osslsigncode sign -certs "${SIGN_CERT}" -key "${SIGN_KEY}" ${SIGN_PASS_OPTION} ${SIGN_TS_OPTION} -h sha256 -n "${PRODUCT}" -in "%1" -out "%1.signed" && ${SIGN_REPLACE}'
  !finalize '${SIGN}' = 0
  !uninstfinalize '${SIGN}' = 0
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The product's COM classes. The product's own server registers them when it is installed; this
; example has no such server, so setup writes the registrations that removal deletes.
!macro RegisterProductClass GUID
  WriteRegStr HKLM "Software\Classes\CLSID\{${GUID}-2B61-11d3-9D7A-0060973C5A14}\InprocServer32" "" "$INSTDIR\LMBDISK.DLL"
!macroend

; InstallInUse SOURCE NAME: installs SOURCE as $INSTDIR\NAME. A DLL that a running program has
; loaded cannot be overwritten or deleted: the new copy then waits beside it and replaces it when
; Windows restarts (File has no /REBOOTOK; Rename has).
!macro InstallInUse SOURCE NAME
  File "/oname=$INSTDIR\${NAME}.new" "${SOURCE}"
  Delete "$INSTDIR\${NAME}"
  Rename /REBOOTOK "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
!macroend

; Setup and removal write HKLM and Program Files: an administrator only.
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} setup and removal need an administrator's rights." /SD IDOK
    SetErrorLevel ${EXIT_NOT_ADMIN}
    Quit
  ${EndIf}
!macroend

; LmbCall DLL FUNCTION PARAMETERS: calls FUNCTION of the DLL at the path DLL; $0 is its result,
; or "error" when the DLL does not load or lacks FUNCTION. The DLL is loaded by its path and the
; function called by its address, not as 'PATH::FUNCTION(...)': the System plug-in takes the
; first "(" for the start of the parameters, so a path such as "C:\Program Files (x86)\..." (the
; 32-bit Program Files of 64-bit Windows) would break the call. Each call unloads the DLL again:
; a loaded DLL is not deleted with the plug-ins folder or the product folder. (The lock is a
; handle that stays open until setup ends, also when the DLL is unloaded.) $1 and $2 are used;
; texts are given through registers (m r3), never spelt out inside the parameters, for the same
; reason.
!macro LmbCall DLL FUNCTION PARAMETERS
  StrCpy $0 error
  StrCpy $1 "${DLL}"
  System::Call 'kernel32::LoadLibrary(t r1) p .r1'
  ${If} $1 <> 0
    System::Call 'kernel32::GetProcAddress(p r1, m "${FUNCTION}") p .r2'
    ${If} $2 <> 0
      System::Call '::$2${PARAMETERS} i .r0'
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r1)'
  ${EndIf}
!macroend

; The DLL could not be loaded or the call not made.
!macro StopIfHelperFailed RESULT WHAT
  ${If} ${RESULT} == "error"
    MessageBox MB_OK|MB_ICONSTOP "${WHAT}: _LMBINST.DLL could not be loaded. The file is missing or damaged." /SD IDOK
    SetErrorLevel ${EXIT_HELPER_FAILED}
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdmin
  ; The setup-time copy of the DLL lives in the plug-ins folder, which setup deletes when it ends.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\_LMBINST.DLL" "${LMB_DLL}"
  !insertmacro LmbCall "$PLUGINSDIR\_LMBINST.DLL" SingleInstanceInit "()"
  !insertmacro StopIfHelperFailed $0 "Setup cannot start"
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONSTOP "Another ${PRODUCT} setup is already running." /SD IDOK
    SetErrorLevel ${EXIT_ANOTHER_SETUP}
    Quit
  ${EndIf}
  ; An upgrade or a reinstall writes over the installed product in place: the installed
  ; uninstaller is not run first, since its gate and clean-up would release the definitions claim
  ; and the updater registration and delete the updater's history of the product, which the new
  ; version goes on using. An older version never goes over a newer one.
  ReadRegStr $0 HKLM "${ARP_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 = 1
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} $0 is installed already, newer than this setup's ${VERSION}. Remove it first to install this one." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  ; Another installer engine may still be busy: wait until its process has ended. p 0 passes
  ; null for the class and the title: the engine's defaults ("InstallShield_Win", "Setup").
  ; -2, no engine window within the limit, is the usual case. -3 and -4: an engine runs, but
  ; its end cannot be seen; an interactive user may finish it and try again.
wait:
  DetailPrint "Waiting for another installation to finish..."
  !insertmacro LmbCall "$PLUGINSDIR\_LMBINST.DLL" WaitForSetup "(p 0, p 0, i ${WAIT_SECONDS})"
  !insertmacro StopIfHelperFailed $0 "Setup cannot go on"
  ${If} $0 = -3
  ${OrIf} $0 = -4
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Another installation is still running, and setup cannot tell when it ends (WaitForSetup $0). Finish it, then choose Retry." /SD IDCANCEL IDRETRY wait
    SetErrorLevel ${EXIT_ENGINE_NOT_WATCHABLE}
    Quit
  ${EndIf}
  DetailPrint "WaitForSetup: $0"

  ; The uninstaller and its Add/Remove Programs entry come first, so that a setup that fails
  ; half-way can be removed.
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ARP_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe,0"
  WriteRegStr HKLM "${ARP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${ARP_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${ARP_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${ARP_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${ARP_KEY}" "NoRepair" 1

  !insertmacro InstallInUse "${LMB_DLL}" _LMBINST.DLL
  !insertmacro InstallInUse "${PRODUCT_FILES}\VEXDEF32.DLL" VEXDEF32.DLL
  SetOutPath "$INSTDIR\Help"
  File "${PRODUCT_FILES}\Help\LMBDISK.HLP"
  File "${PRODUCT_FILES}\Help\LMBDISK.CNT"
  File "${PRODUCT_FILES}\Help\LmbTools.hlp"
  File "${PRODUCT_FILES}\Help\LmbTools.cnt"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${SETUP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${SETUP_KEY}" "VexDefs" "${VEXDEFS_ENTRY}"
  !insertmacro RegisterProductClass 8E4F1301
  !insertmacro RegisterProductClass 8E4F1304
  !insertmacro RegisterProductClass 8E4F1305
  !insertmacro RegisterProductClass 8E4F1306
  !insertmacro RegisterProductClass 8E4F1333
  !insertmacro RegisterProductClass 8E4F1334
  !insertmacro RegisterProductClass 8E4F1335

  ; The contents files name their help files by full path from now on (always 1).
  StrCpy $3 "$INSTDIR\Help"
  !insertmacro LmbCall "$PLUGINSDIR\_LMBINST.DLL" FindandFixupCNTFiles "(m r3)"
  !insertmacro StopIfHelperFailed $0 "The help files could not be set up"

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKLM "${ARP_KEY}" "EstimatedSize" $1

  ; Without the updater's registration the product works but gets no updates: setup finishes,
  ; says so, and tells a silent caller through its exit code.
  !insertmacro LmbCall "$PLUGINSDIR\_LMBINST.DLL" SetupFernwire "()"
  !insertmacro StopIfHelperFailed $0 "Setup could not finish"
  ${If} $0 <> 1
    DetailPrint "${PRODUCT} could not be registered with the Fernwire updater."
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} is installed, but it could not be registered with the Fernwire updater and will get no updates. Run setup again once the updater is installed." /SD IDOK
    SetErrorLevel ${EXIT_NO_UPDATER}
  ${ElseIf} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "Some files were in use. Restart Windows to finish the installation of ${PRODUCT}." /SD IDOK
    SetErrorLevel ${EXIT_REBOOT_NEEDED}
  ${EndIf}

  ; The installed mark stays for the logon; a mark that could not be set changes nothing here.
  !insertmacro LmbCall "$PLUGINSDIR\_LMBINST.DLL" SetIsInstalled "()"
  !insertmacro StopIfHelperFailed $0 "Setup could not finish"
SectionEnd

Function un.onInit
  !insertmacro RequireAdmin
FunctionEnd

Section "Uninstall"
  ; Nothing is removed while another product's shared components still need ours, nor when the
  ; gate cannot be asked at all. When removal may go on, the DLL has already released the virus
  ; definitions and the updater registration.
  !insertmacro LmbCall "$INSTDIR\_LMBINST.DLL" UninstInitialize "(i 0, i 0, i 0)"
  !insertmacro StopIfHelperFailed $0 "${PRODUCT} cannot be removed"
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be removed while other Tessmark products use its shared components." /SD IDOK
    SetErrorLevel ${EXIT_REMOVAL_REFUSED}
    Quit
  ${EndIf}

  ; A file in use (a help file open in WinHelp, say) goes when Windows restarts.
  Delete /REBOOTOK "$INSTDIR\Help\LMBDISK.HLP"
  Delete /REBOOTOK "$INSTDIR\Help\LMBDISK.CNT"
  Delete /REBOOTOK "$INSTDIR\Help\LMBDISK.GID"
  Delete /REBOOTOK "$INSTDIR\Help\LmbTools.hlp"
  Delete /REBOOTOK "$INSTDIR\Help\LmbTools.cnt"
  Delete /REBOOTOK "$INSTDIR\Help\LmbTools.gid"
  ; What a setup killed during the help fix-up left: the fix-up's temporary files.
  Delete /REBOOTOK "$INSTDIR\Help\*.~lmb"
  RMDir /REBOOTOK "$INSTDIR\Help"
  Delete /REBOOTOK "$INSTDIR\VEXDEF32.DLL"
  ; New copies that a setup left waiting for a restart (InstallInUse).
  Delete /REBOOTOK "$INSTDIR\VEXDEF32.DLL.new"
  Delete /REBOOTOK "$INSTDIR\_LMBINST.DLL.new"

  ; The product's keys and class registrations go last (always 0); then the DLL is
  ; deleted. A removal helper that cannot be called here leaves keys behind: say so.
  !insertmacro LmbCall "$INSTDIR\_LMBINST.DLL" UninstUnInitialize "(i 0, i 0, i 0)"
  ${If} $0 == "error"
    MessageBox MB_OK|MB_ICONEXCLAMATION "_LMBINST.DLL could not be loaded: the ${PRODUCT} registry entries are left behind." /SD IDOK
    SetErrorLevel ${EXIT_HELPER_FAILED}
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\_LMBINST.DLL"
  DeleteRegKey HKLM "${ARP_KEY}"
  ; Run from its temporary copy, the uninstaller deletes the installed one; run in place
  ; (_?=FOLDER), it cannot, and whoever ran it deletes it.
  Delete "$INSTDIR\Uninstall.exe"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
    MessageBox MB_OK|MB_ICONINFORMATION "Some files were in use. They are removed when Windows restarts." /SD IDOK
    SetErrorLevel ${EXIT_REBOOT_NEEDED}
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
