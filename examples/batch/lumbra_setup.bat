@echo off
rem Lumbra Disk's setup steps from a batch file, through lmbhost.exe (kept beside _LMBINST.DLL):
rem take the single-instance lock, wait for another installer engine, qualify the help
rem references of the installed contents files.
rem
rem   lumbra_setup.bat HELP_FOLDER [WAIT_SECONDS]
rem
rem Exit code: 0 when done; 2 without a help folder argument; 3 when another setup holds the
rem lock; 4 when the help folder does not exist (nothing done); 7 when another installer engine
rem runs whose end cannot be seen (WaitForSetup -3 or -4: nothing done, since going on could
rem change files in the middle of the other installation); 8 when the lock holder never answered;
rem 9 when an lmbhost call failed (its own code is shown).
rem
rem The lock belongs to the process that took it. lmbhost ends after its calls, and the lock with
rem it, so one lmbhost takes the lock in the background and keeps it (--hold-event) until this
rem batch sets the release event at the end, however long the steps between take: the hold has
rem no time limit of its own.
setlocal
if "%~1"=="" (
    echo usage: lumbra_setup.bat HELP_FOLDER [WAIT_SECONDS]
    exit /b 2
)
set HELP_FOLDER=%~1
rem No ( ) block around a path: the ")" of "Program Files (x86)" would end it.
if not exist "%HELP_FOLDER%\" goto no_help_folder
set WAIT_SECONDS=%~2
if "%WAIT_SECONDS%"=="" set WAIT_SECONDS=60
set HOST=%~dp0lmbhost.exe
set RUN=%RANDOM%%RANDOM%
set RELEASE=LumbraSetupRelease%RUN%
set ANSWER=%TEMP%\lumbra-setup-%RUN%.txt

start "" /b "%HOST%" --hold-event %RELEASE% SingleInstanceInit > "%ANSWER%"

rem The holder prints 1 when it took the lock and 0 when another setup has it. It keeps its
rem output file open, so the answer is read from a copy; ping waits a second between looks.
set LOCKED=
set LOOKS=0
:read_answer
copy /y "%ANSWER%" "%ANSWER%.seen" >nul 2>&1
if exist "%ANSWER%.seen" for /f "usebackq" %%r in ("%ANSWER%.seen") do set LOCKED=%%r
if defined LOCKED goto answered
set /a LOOKS+=1
if %LOOKS% GEQ 30 (
    echo The single-instance lock holder did not answer.
    set STATUS=8
    goto release
)
ping -n 2 127.0.0.1 >nul
goto read_answer

:answered
if not "%LOCKED%"=="1" (
    echo Another Lumbra Disk setup is already running.
    set STATUS=3
    goto release
)

rem --null passes null texts: the installer engine's own window class and title.
echo Waiting for another installation to finish...
"%HOST%" WaitForSetup --null --null %WAIT_SECONDS% > "%ANSWER%.wait"
if errorlevel 1 goto host_failed
for /f "usebackq" %%r in ("%ANSWER%.wait") do set WAITED=%%r
if "%WAITED%"=="-3" goto engine_not_watchable
if "%WAITED%"=="-4" goto engine_not_watchable
set MEANING=Another installation has finished
if "%WAITED%"=="-2" set MEANING=No other installation is running
echo %MEANING% (WaitForSetup %WAITED%).

"%HOST%" FindandFixupCNTFiles "%HELP_FOLDER%" > "%ANSWER%.fixup"
if errorlevel 1 goto host_failed
for /f "usebackq" %%r in ("%ANSWER%.fixup") do set FIXED=%%r
echo The help references in %HELP_FOLDER% name their files by full path (FindandFixupCNTFiles %FIXED%).
set STATUS=0
goto release

:engine_not_watchable
echo Another installation is running, but its end cannot be seen (WaitForSetup %WAITED%).
echo Finish it, then run this setup again.
set STATUS=7
goto release

:no_help_folder
echo The help folder %HELP_FOLDER% does not exist.
exit /b 4

:host_failed
echo lmbhost failed with exit code %ERRORLEVEL%.
set STATUS=9

:release
rem Setting the event ends the holder and frees the lock (lmbhost needs a call to make;
rem IsInstalled changes nothing).
"%HOST%" --set-event %RELEASE% IsInstalled >nul
del "%ANSWER%.seen" >nul 2>&1
del "%ANSWER%.wait" >nul 2>&1
del "%ANSWER%.fixup" >nul 2>&1
del "%ANSWER%" >nul 2>&1
exit /b %STATUS%
