@echo off
rem The tests of this folder, one after another on this machine, in the order of tests.list, as
rem the shared-machine run under Wine has them. Prints one line per test and a summary, and ends
rem with exit code 1 when a test failed. Each test's output is kept in logs\NAME.log here; the
rem output of a failed one is printed too.
rem
rem   run-tests.cmd
rem
rem Run it elevated, as setup and removal run: the tests write HKLM and the COM classes, and leave
rem them, like everything else they make, as they found them. Not elevated, it refuses to start
rem (exit code 2). Each test may take LMB_TEST_TIMEOUT seconds (default 600): then it and every
rem process it started are ended (lmbtest_time_limit, a job object), the test fails with what it
rem printed so far, and the run goes on.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
lmbtest_elevated.exe
if errorlevel 1 (
    echo run-tests.cmd: run it elevated ^(as an administrator^): the tests write HKLM and the COM classes, as setup and removal do
    exit /b 2
)
if not defined LMB_TEST_TIMEOUT set "LMB_TEST_TIMEOUT=600"
if exist logs rd /s /q logs
mkdir logs
set /a passed=0, failed=0, leftout=0
rem The rest of a line goes in a variable, not as an argument: a long one (a test filter) would be
rem taken for a file name.
for /f "usebackq eol=# tokens=1,2,*" %%a in ("tests.list") do (
    set "line=%%c"
    call :entry "%%a" "%%b"
)
echo.
echo %passed% passed, %failed% failed, %leftout% left out
if not %failed%==0 (
    echo TESTS FAILED
    exit /b 1
)
echo ALL TESTS PASSED
exit /b 0

:entry
set "kind=%~1"
set "name=%~2"
if "%kind%"=="program" goto program
set /a leftout+=1
if "%kind%"=="script" goto script
if "%kind%"=="ctest" goto variant
echo left out  %name%: %line%
goto :eof
:script
echo left out  %name%: a shell test that drives Wine itself
goto :eof
:variant
echo left out  %name%: run by CTest only, %line%
goto :eof

:program
lmbtest_time_limit.exe %LMB_TEST_TIMEOUT% %line% > "logs\%name%.log" 2>&1
set rc=%errorlevel%
if "%rc%"=="0" goto passed
set /a failed+=1
if "%rc%"=="1460" (
    echo FAILED    %name% ^(time limit %LMB_TEST_TIMEOUT% s^)
) else (
    echo FAILED    %name% ^(exit code %rc%^)
)
type "logs\%name%.log"
goto :eof
:passed
set /a passed+=1
echo passed    %name%
goto :eof
