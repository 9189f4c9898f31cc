@echo off
rem Removes what install.cmd installed: unregisters each telmarin.ax with the
rem regsvr32 of its own bitness, removes lame_enc.dll from a system folder
rem only where install.cmd put it there, and deletes the program folders.
setlocal enableextensions
call :folders
if errorlevel 1 exit /b 1
call :admin
if errorlevel 1 exit /b 1

set failed=0
if not defined sys32 goto :no32
call :uninstall x86 "%sys32%" "%prog32%"
if errorlevel 1 set failed=1
:no32
if not defined sys64 goto :no64
call :uninstall x64 "%sys64%" "%prog64%"
if errorlevel 1 set failed=1
:no64
if "%failed%"=="1" (
    echo Telmarin: removal failed; see the messages above.
    exit /b 1
)
echo Telmarin is removed.
exit /b 0

rem --- uninstall BITNESS SYSTEM_FOLDER PROGRAM_FOLDER
:uninstall
if not exist "%~3\telmarin.ax" (
    echo Telmarin: the %1 filter is not installed in %~3.
    exit /b 0
)
"%~2\regsvr32.exe" /u /s "%~3\telmarin.ax"
if errorlevel 1 (
    echo Telmarin: %~2\regsvr32.exe could not unregister %~3\telmarin.ax.
    exit /b 1
)
if exist "%~3\lame_enc.installed" del "%~2\lame_enc.dll" >nul 2>&1
rmdir /s /q "%~3"
if exist "%~3\telmarin.ax" (
    echo Telmarin: %~3 could not be removed; is a player still using the filter?
    exit /b 1
)
echo Telmarin: unregistered and removed %~3 ^(%1^).
exit /b 0

:folders
set sys32=
set sys64=
if defined PROCESSOR_ARCHITEW6432 (
    set "sys64=%SystemRoot%\Sysnative"
    set "sys32=%SystemRoot%\System32"
    set "prog64=%ProgramW6432%\Telmarin"
    set "prog32=%ProgramFiles%\Telmarin"
    exit /b 0
)
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" (
    set "sys64=%SystemRoot%\System32"
    set "sys32=%SystemRoot%\SysWOW64"
    set "prog64=%ProgramFiles%\Telmarin"
    set "prog32=%ProgramFiles(x86)%\Telmarin"
    exit /b 0
)
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" (
    set "sys32=%SystemRoot%\System32"
    set "prog32=%ProgramFiles%\Telmarin"
    exit /b 0
)
echo Telmarin: this Windows runs on %PROCESSOR_ARCHITECTURE%; the package holds x86 and x64 filters only.
exit /b 1

:admin
set "probe=%SystemRoot%\telmarin-admin-%RANDOM%.tmp"
type nul >"%probe%" 2>nul
if not exist "%probe%" (
    echo Telmarin: administrator rights are needed. Right-click this file and choose "Run as administrator".
    exit /b 1
)
del "%probe%" >nul 2>&1
exit /b 0
