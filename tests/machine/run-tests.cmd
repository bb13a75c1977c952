@echo off
rem The tests of this folder, one after another on this machine, in the order of tests.list, as
rem the one-machine runs under Wine have them. Prints one line per test and a summary, and ends
rem with exit code 1 when a test failed. Each test's output is kept in logs\NAME.log here; the
rem output of a failed one is printed too. What ran is read from each test's output
rem (lmbtest_outcome): a test passes when it exits with 0 and ran a case that did not skip; its line
rem says how many of its cases skipped and why, and the summary counts the cases run and skipped.
rem
rem   run-tests.cmd
rem
rem Run it elevated, as setup and removal run: the tests write HKLM and the COM classes, and leave
rem them, like everything else they make, as they found them. Not elevated, it refuses to start
rem (exit code 2). Each test may take LMB_TEST_TIMEOUT seconds (default 240): then it and every
rem process it started are ended (lmbtest_time_limit, a job object), the test fails with what it
rem printed so far, and the run goes on. The default is about three times the longest test's time.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
lmbtest_elevated.exe
if errorlevel 1 (
    echo run-tests.cmd: run it elevated ^(as an administrator^): the tests write HKLM and the COM classes, as setup and removal do
    exit /b 2
)
if not defined LMB_TEST_TIMEOUT set "LMB_TEST_TIMEOUT=240"
if exist logs rd /s /q logs
mkdir logs
set /a passed=0, failed=0, leftout=0, cases=0, skipped=0
rem The rest of a line goes in a variable, not as an argument: a long one (a test filter) would be
rem taken for a file name.
for /f "usebackq eol=# tokens=1,2,*" %%a in ("tests.list") do (
    set "line=%%c"
    call :entry "%%a" "%%b"
)
echo.
echo %passed% passed, %failed% failed, %leftout% left out; %cases% test cases run, %skipped% of them skipped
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
rem One of the CTest runs of a program that this runner runs whole.
if "%kind%"=="part" goto :eof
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
rem The outcome prints the test's line (standard error) and "CASES SKIPPED FAILED" (standard
rem output, FAILED 1 or 0), read from a file: Wine's cmd leaves a temporary file behind for each
rem command whose output for /f reads. No answer from it is a failure too.
set verdict=1
lmbtest_outcome.exe %name% %rc% logs\%name%.log > "logs\%name%.outcome"
for /f "usebackq tokens=1-3" %%r in ("logs\%name%.outcome") do set /a cases+=%%r, skipped+=%%s, verdict=%%t
if not "%verdict%"=="0" goto failed
set /a passed+=1
goto :eof
:failed
set /a failed+=1
type "logs\%name%.log"
goto :eof
