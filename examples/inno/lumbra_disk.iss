; Lumbra Disk setup and uninstaller, as an Inno Setup 6 script: the product's setup order, with
; _LMBINST.DLL doing what Pascal Script cannot. Every export is stdcall and takes ANSI texts, so
; they are declared with AnsiString; an empty AnsiString '' reaches the DLL as a null pointer (a
; PAnsiChar parameter cannot take nil), and WaitForSetup(' ', ...) would pass a real text.
;
;   ISCC.exe /DProductFiles=FOLDER [/DLmbDll=PATH\_LMBINST.DLL] [/DWaitSeconds=N]
;            [/DOutputDir=FOLDER] [/DOutputBaseFilename=NAME] lumbra_disk.iss
;
; ProductFiles        the product's files, installed as they are: VEXDEF32.DLL, and the Windows
;                     Help files in Help\
; LmbDll              the _LMBINST.DLL to ship (default ..\..\_LMBINST.DLL, where it lies from
;                     examples\inno\ in the release zip)
; WaitSeconds         how long setup looks for another installer engine's window (default 2: an
;                     engine that runs has its window up, and two looks a second apart find it;
;                     every setup waits this long when none runs)
; Version             the product's version (default 14.1). A setup run over an installed one of
;                     the same AppId writes over it in place (an upgrade or a reinstall): the
;                     uninstaller does not run, so the definitions claim, the updater
;                     registration and its history stay, and the fix-up qualifies the contents
;                     files again.
; OutputDir, OutputBaseFilename  where the setup is written (default: this folder,
;                     LumbraDiskSetup.exe)
;
; Relative paths are taken from this script's folder. Run setup silently with /VERYSILENT
; /SUPPRESSMSGBOXES, and add /LOG=FILE to see each call of the DLL and its result; the uninstaller
; (unins000.exe in the product's folder) takes the same options.
;
; Exit codes. Inno Setup fixes most of them itself: a setup that stops in InitializeSetup always
; ends with 1, one that stops in PrepareToInstall with 7, and the uninstaller has no way to
; return a code of its own (any refusal is 1). The setup log says which case it was.
;   setup      0  done
;              1  another Lumbra Disk setup holds the single-instance lock, _LMBINST.DLL could not
;                 be called, or a newer version is installed already; nothing done
;              7  another installer engine is still running and cannot be watched (WaitForSetup
;                 -3: its process cannot be opened; -4: its exit code cannot be read); nothing
;                 installed
;              8  installed, but not registered with the Fernwire updater (SetupFernwire 0): the
;                 product works, but gets no updates until setup is run again with the updater in
;                 place (GetCustomSetupExitCode; this script never asks Inno Setup for a restart,
;                 so 8 means nothing else here)
;              2, 5  cancelled by the user (not in a silent run)
;   uninstall  0  removed
;              1  removal refused: other Tessmark products still use the shared components, or
;                 the uninstall gate in _LMBINST.DLL could not be asked (a missing or damaged
;                 file); nothing removed
;
; WaitForSetup -2 (no other installer engine's window within WaitSeconds) is the usual case, not
; a failure: setup goes on.

#ifndef ProductFiles
  #error Define ProductFiles (the product's files: VEXDEF32.DLL and Help\)
#endif
#ifndef LmbDll
  #define LmbDll "..\..\_LMBINST.DLL"
#endif
#ifndef WaitSeconds
  #define WaitSeconds "2"
#endif
#ifndef OutputDir
  #define OutputDir "."
#endif
#ifndef OutputBaseFilename
  #define OutputBaseFilename "LumbraDiskSetup"
#endif

#define Product "Lumbra Disk"
#define Publisher "Tessmark"
#ifndef Version
  #define Version "14.1"
#endif
; What the DLL reads at removal (InstallDir, VexDefs) and deletes with the product's keys.
#define SetupKey "Software\Tessmark\Bramor Lumbra\Setup"
#define VexDefsEntry "LUMBRA DISK 2001"

[Setup]
; The Add/Remove Programs entry is "Lumbra Disk_is1" (Inno Setup adds _is1 to the AppId).
AppId={#Product}
AppName={#Product}
AppVersion={#Version}
AppVerName={#Product} {#Version}
UninstallDisplayName={#Product}
AppPublisher={#Publisher}
VersionInfoVersion={#Version}
; A 32-bit product: Program Files (x86) on 64-bit Windows, and the 32-bit view of HKLM\Software,
; where the DLL (a 32-bit program) reads its setup key.
DefaultDirName={autopf32}\{#Product}
DisableProgramGroupPage=yes
PrivilegesRequired=admin
OutputDir={#OutputDir}
OutputBaseFilename={#OutputBaseFilename}
Uninstallable=yes
; Every setup keeps a log (in the user's Temp folder, or /LOG=FILE) with each call of the DLL.
SetupLogging=yes

[Files]
; The setup-time copy, which setup unpacks into its temporary folder for the calls ("files:").
Source: "{#LmbDll}"; Flags: dontcopy
; The installed copy, which the uninstaller calls; it deletes it itself, last (see below).
Source: "{#LmbDll}"; DestDir: "{app}"; Flags: ignoreversion uninsneveruninstall
Source: "{#ProductFiles}\VEXDEF32.DLL"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#ProductFiles}\Help\LMBDISK.HLP"; DestDir: "{app}\Help"
Source: "{#ProductFiles}\Help\LMBDISK.CNT"; DestDir: "{app}\Help"
Source: "{#ProductFiles}\Help\LmbTools.hlp"; DestDir: "{app}\Help"
Source: "{#ProductFiles}\Help\LmbTools.cnt"; DestDir: "{app}\Help"

[UninstallDelete]
; WinHelp writes an index beside each help file when it is opened.
Type: files; Name: "{app}\Help\LMBDISK.GID"
Type: files; Name: "{app}\Help\LmbTools.gid"
; What a setup killed during the help fix-up left: the fix-up's temporary files.
Type: files; Name: "{app}\Help\*.~lmb"

[Registry]
; No uninsdelete flags: _LMBINST.DLL deletes the product's keys and classes at removal
; (UninstUnInitialize), after the gate has allowed it.
Root: HKLM; Subkey: "{#SetupKey}"; ValueType: string; ValueName: "InstallDir"; ValueData: "{app}"
Root: HKLM; Subkey: "{#SetupKey}"; ValueType: string; ValueName: "VexDefs"; ValueData: "{#VexDefsEntry}"
; The product's COM classes. The product's own server registers them when it is installed; this
; example has no such server, so setup writes the registrations that removal deletes.
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1301-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1304-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1305-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1306-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1333-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1334-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"
Root: HKLM; Subkey: "Software\Classes\CLSID\{{8E4F1335-2B61-11d3-9D7A-0060973C5A14}\InprocServer32"; ValueType: string; ValueData: "{app}\LMBDISK.DLL"

[Code]
const
  ExitNoUpdater = 8;

// Setup: the copy unpacked into setup's temporary folder. Inno Setup loads it at the first call
// and unloads it when setup ends; the lock is a handle that stays open until then.
function SingleInstanceInit: Integer;
  external 'SingleInstanceInit@files:_LMBINST.DLL stdcall setuponly';
function WaitForSetup(ClassName, WindowTitle: AnsiString; TimeLimitSeconds: Cardinal): Integer;
  external 'WaitForSetup@files:_LMBINST.DLL stdcall setuponly';
function FindandFixupCNTFiles(Folder: AnsiString): Integer;
  external 'FindandFixupCNTFiles@files:_LMBINST.DLL stdcall setuponly';
function SetupFernwire: Integer;
  external 'SetupFernwire@files:_LMBINST.DLL stdcall setuponly';
function SetIsInstalled: Integer;
  external 'SetIsInstalled@files:_LMBINST.DLL stdcall setuponly';

// Uninstaller: the installed copy. delayload: a missing or damaged DLL is met at the call, where
// the script catches it, and not when the uninstaller starts.
function UninstInitialize(Unused1, Unused2, Unused3: Cardinal): Integer;
  external 'UninstInitialize@{app}\_LMBINST.DLL stdcall uninstallonly delayload';
function UninstUnInitialize(Unused1, Unused2, Unused3: Cardinal): Integer;
  external 'UninstUnInitialize@{app}\_LMBINST.DLL stdcall uninstallonly delayload';

var
  RegisteredWithUpdater: Boolean;

// The next number of a dotted version at Position (1-based), which moves past it and its dot;
// 0 once the text is used up.
function NextVersionPart(const Version: String; var Position: Integer): Integer;
begin
  Result := 0;
  while (Position <= Length(Version)) and (Version[Position] >= '0') and (Version[Position] <= '9') do begin
    Result := Result * 10 + Ord(Version[Position]) - Ord('0');
    Position := Position + 1;
  end;
  if (Position <= Length(Version)) and (Version[Position] = '.') then
    Position := Position + 1;
end;

// Whether the dotted version Installed is higher than Setup's.
function IsNewerVersion(const Installed, Setup: String): Boolean;
var
  InstalledAt, SetupAt, InstalledPart, SetupPart: Integer;
begin
  Result := False;
  InstalledAt := 1;
  SetupAt := 1;
  while (InstalledAt <= Length(Installed)) or (SetupAt <= Length(Setup)) do begin
    InstalledPart := NextVersionPart(Installed, InstalledAt);
    SetupPart := NextVersionPart(Setup, SetupAt);
    if InstalledPart <> SetupPart then begin
      Result := InstalledPart > SetupPart;
      Exit;
    end;
  end;
end;

function InitializeSetup: Boolean;
var
  Locked: Integer;
  Installed: String;
begin
  Result := False;
  // An older version never goes over a newer one (Inno Setup itself would install it like a
  // reinstall). The same or a newer version goes over the installed one in place.
  if RegQueryStringValue(HKLM, 'Software\Microsoft\Windows\CurrentVersion\Uninstall\{#Product}_is1', 'DisplayVersion', Installed) and
     IsNewerVersion(Installed, '{#Version}') then begin
    Log(Format('installed version %s is newer than %s: setup stops', [Installed, '{#Version}']));
    SuppressibleMsgBox(Format('{#Product} %s is installed already, newer than this setup''s {#Version}. Remove it first to install this one.', [Installed]), mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  try
    Locked := SingleInstanceInit;
  except
    Log('SingleInstanceInit: _LMBINST.DLL could not be called: ' + GetExceptionMessage);
    SuppressibleMsgBox('Setup cannot start: _LMBINST.DLL could not be loaded. The file is missing or damaged.', mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  Log(Format('SingleInstanceInit: %d', [Locked]));
  if Locked <> 1 then begin
    SuppressibleMsgBox('Another {#Product} setup is already running.', mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  Result := True;
end;

// The last point where setup can still stop without having changed anything. '' passes null for
// the class and the title: the engine's defaults ("InstallShield_Win", "Setup").
function PrepareToInstall(var NeedsRestart: Boolean): String;
var
  Waited: Integer;
begin
  Result := '';
  try
    Waited := WaitForSetup('', '', {#WaitSeconds});
  except
    Log('WaitForSetup: _LMBINST.DLL could not be called: ' + GetExceptionMessage);
    Result := 'Setup cannot go on: _LMBINST.DLL could not be loaded. The file is missing or damaged.';
    Exit;
  end;
  Log(Format('WaitForSetup: %d', [Waited]));
  if (Waited = -3) or (Waited = -4) then
    Result := Format('Another installation is still running, and setup cannot tell when it ends (WaitForSetup %d). Finish it, then run setup again.', [Waited]);
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  Answer: Integer;
begin
  if CurStep <> ssPostInstall then
    Exit;
  // The contents files name their help files by full path from now on (always 1).
  Answer := FindandFixupCNTFiles(ExpandConstant('{app}\Help'));
  Log(Format('FindandFixupCNTFiles: %d', [Answer]));
  // Without the updater's registration the product works but gets no updates: setup finishes,
  // says so, and tells a silent caller through its exit code.
  Answer := SetupFernwire;
  Log(Format('SetupFernwire: %d', [Answer]));
  RegisteredWithUpdater := Answer = 1;
  if not RegisteredWithUpdater then
    SuppressibleMsgBox('{#Product} is installed, but it could not be registered with the Fernwire updater and will get no updates. Run setup again once the updater is installed.', mbError, MB_OK, IDOK);
  // The installed mark stays for the logon; a mark that could not be set changes nothing here.
  Log(Format('SetIsInstalled: %d', [SetIsInstalled]));
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if not RegisteredWithUpdater then
    Result := ExitNoUpdater;
end;

// Nothing is removed while another product's shared components still need ours, nor when the
// gate cannot be asked at all. When removal may go on, the DLL has already released the virus
// definitions and the updater registration.
function InitializeUninstall: Boolean;
var
  Gate: Integer;
begin
  Result := False;
  try
    Gate := UninstInitialize(0, 0, 0);
  except
    Log('UninstInitialize: _LMBINST.DLL could not be called: ' + GetExceptionMessage);
    SuppressibleMsgBox('{#Product} cannot be removed: _LMBINST.DLL could not be loaded. The file is missing or damaged.', mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  Log(Format('UninstInitialize: %d', [Gate]));
  if Gate <> 0 then begin
    SuppressibleMsgBox('{#Product} cannot be removed while other Tessmark products use its shared components.', mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  Result := True;
end;

// After the uninstaller has removed the files: the product's keys and class registrations go
// (always 0), then the DLL itself, which must be unloaded first to be deleted, and the folder.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Helper: String;
begin
  if CurUninstallStep <> usPostUninstall then
    Exit;
  Helper := ExpandConstant('{app}\_LMBINST.DLL');
  try
    Log(Format('UninstUnInitialize: %d', [UninstUnInitialize(0, 0, 0)]));
  except
    Log('UninstUnInitialize: _LMBINST.DLL could not be called: ' + GetExceptionMessage);
    SuppressibleMsgBox('_LMBINST.DLL could not be loaded: the {#Product} registry entries are left behind.', mbError, MB_OK, IDOK);
  end;
  UnloadDLL(Helper);
  if not DeleteFile(Helper) then
    Log('_LMBINST.DLL could not be deleted');
  RemoveDir(ExpandConstant('{app}'));
end;
