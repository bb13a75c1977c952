; Lumbra Disk setup and uninstaller, as an NSIS script: the product's setup order, with
; _LMBINST.DLL doing what the script language cannot. Calls go through the System plug-in; every
; export is stdcall (System's default) and takes ANSI texts ("m"), whatever the installer's
; character set.
;
;   makensis -DLMB_DLL=PATH\_LMBINST.DLL -DPRODUCT_FILES=FOLDER [-DOUTFILE=NAME.exe]
;            [-DWAIT_SECONDS=N] [-DUNICODE_INSTALLER=false] lumbra_disk.nsi
;
; LMB_DLL            the _LMBINST.DLL to ship
; PRODUCT_FILES      the product's files, installed as they are: VEXDEF32.DLL, and the Windows
;                    Help files in Help\
; OUTFILE            the installer to write (default LumbraDiskSetup.exe)
; WAIT_SECONDS       how long setup looks for another installer engine's window (default 60)
; UNICODE_INSTALLER  false builds an ANSI installer (default true)
;
; makensis works from this script's folder: give the paths absolute.
;
; Silent runs (/S) end with exit code 0 when setup or removal was done, 3 (ANOTHER_SETUP_EXIT)
; when another setup holds the single-instance lock, and 4 (REMOVAL_REFUSED_EXIT) when shared
; components still need the product.

!define /ifndef UNICODE_INSTALLER true
Unicode ${UNICODE_INSTALLER}

!ifndef LMB_DLL | PRODUCT_FILES
  !error "define LMB_DLL (the _LMBINST.DLL to ship) and PRODUCT_FILES (the product's files)"
!endif
!define /ifndef OUTFILE LumbraDiskSetup.exe
!define /ifndef WAIT_SECONDS 60

!define ANOTHER_SETUP_EXIT 3
!define REMOVAL_REFUSED_EXIT 4

; What the DLL reads at removal ("InstallDir", "VexDefs") and what removal takes away again.
!define SETUP_KEY "Software\Tessmark\Bramor Lumbra\Setup"
!define VEXDEFS_ENTRY "LUMBRA DISK 2001"
!define ARP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra Disk"

!include LogicLib.nsh

Name "Lumbra Disk"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Lumbra Disk"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The product's COM classes. The product's own server registers them when it is installed; this
; example has no such server, so setup writes the registrations that removal deletes.
!macro RegisterProductClass GUID
  WriteRegStr HKLM "Software\Classes\CLSID\{${GUID}-2B61-11d3-9D7A-0060973C5A14}\InprocServer32" "" "$INSTDIR\LMBDISK.DLL"
!macroend

Function .onInit
  ; The setup-time copy of the DLL lives in the plug-ins folder, which setup deletes when it ends.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\_LMBINST.DLL" "${LMB_DLL}"
  ; The System plug-in keeps a DLL loaded until a call with ?u, and a loaded DLL cannot be
  ; deleted with the plug-ins folder. The lock is a handle that stays open until setup ends, also
  ; when the DLL is unloaded, so this call unloads it: a refused setup leaves nothing behind.
  System::Call '$PLUGINSDIR\_LMBINST.DLL::SingleInstanceInit() i .r0 ?u'
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONSTOP "Another Lumbra Disk setup is already running." /SD IDOK
    SetErrorLevel ${ANOTHER_SETUP_EXIT}
    Quit
  ${EndIf}
FunctionEnd

Section "Lumbra Disk"
  ; Another installer engine may still be busy (the default window class and title: m n).
  DetailPrint "Waiting for another installation to finish..."
  System::Call '$PLUGINSDIR\_LMBINST.DLL::WaitForSetup(m n, m n, i ${WAIT_SECONDS}) i .r0'

  SetOutPath "$INSTDIR"
  File "${LMB_DLL}"
  File "${PRODUCT_FILES}\VEXDEF32.DLL"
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

  ; The contents files name their help files by full path from now on.
  System::Call '$PLUGINSDIR\_LMBINST.DLL::FindandFixupCNTFiles(m "$INSTDIR\Help") i .r0'

  System::Call '$PLUGINSDIR\_LMBINST.DLL::SetupFernwire() i .r0'
  ${If} $0 <> 1
    DetailPrint "Lumbra Disk could not be registered with the Fernwire updater."
  ${EndIf}

  ; The last call unloads the DLL again (?u). The installed mark stays for the logon.
  System::Call '$PLUGINSDIR\_LMBINST.DLL::SetIsInstalled() i .r0 ?u'

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${ARP_KEY}" "DisplayName" "Lumbra Disk"
  WriteRegStr HKLM "${ARP_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
SectionEnd

Section "Uninstall"
  ; Nothing is removed while another product's shared components still need ours. When removal
  ; may go on, the DLL has already released the virus definitions and the updater registration.
  System::Call '$INSTDIR\_LMBINST.DLL::UninstInitialize(i 0, i 0, i 0) i .r0'
  ${If} $0 = -1
    MessageBox MB_OK|MB_ICONSTOP "Lumbra Disk cannot be removed while other Tessmark products use its shared components." /SD IDOK
    SetErrorLevel ${REMOVAL_REFUSED_EXIT}
    Quit
  ${EndIf}

  Delete "$INSTDIR\Help\LMBDISK.HLP"
  Delete "$INSTDIR\Help\LMBDISK.CNT"
  Delete "$INSTDIR\Help\LMBDISK.GID"
  Delete "$INSTDIR\Help\LmbTools.hlp"
  Delete "$INSTDIR\Help\LmbTools.cnt"
  Delete "$INSTDIR\Help\LmbTools.gid"
  RMDir "$INSTDIR\Help"
  Delete "$INSTDIR\VEXDEF32.DLL"

  ; The product's keys and class registrations go last; then the DLL is unloaded (?u) and deleted.
  System::Call '$INSTDIR\_LMBINST.DLL::UninstUnInitialize(i 0, i 0, i 0) i .r0 ?u'
  Delete "$INSTDIR\_LMBINST.DLL"
  DeleteRegKey HKLM "${ARP_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
