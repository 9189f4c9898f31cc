@echo off
rem Installs the Telmarin audio filter for 32-bit and 64-bit players: copies
rem each bitness into its program folder, puts lame_enc.dll (MP3 capture)
rem into the system folder of that bitness unless one is there already, and
rem registers each telmarin.ax with the regsvr32 of its own bitness.
setlocal enableextensions
set "here=%~dp0"
call :folders
if errorlevel 1 exit /b 1
call :admin
if errorlevel 1 exit /b 1

set failed=0
if not defined sys32 goto :no32
call :install x86 "%sys32%" "%prog32%"
if errorlevel 1 set failed=1
:no32
if not defined sys64 goto :no64
call :install x64 "%sys64%" "%prog64%"
if errorlevel 1 set failed=1
:no64
if "%failed%"=="1" (
    echo Telmarin: installation failed; see the messages above.
    exit /b 1
)
echo Telmarin is installed. Players of both bitnesses can now use it.
exit /b 0

rem --- install BITNESS SYSTEM_FOLDER PROGRAM_FOLDER
:install
if not exist "%here%%1\telmarin.ax" (
    echo Telmarin: %here%%1\telmarin.ax is missing from the package.
    exit /b 1
)
if not exist "%~3" mkdir "%~3"
copy /y "%here%%1\*" "%~3\" >nul
if not exist "%~3\telmarin.ax" (
    echo Telmarin: cannot copy the %1 files into %~3.
    exit /b 1
)
if not exist "%~2\lame_enc.dll" (
    copy /y "%here%%1\lame_enc.dll" "%~2\lame_enc.dll" >nul
    if exist "%~2\lame_enc.dll" echo %~2\lame_enc.dll>"%~3\lame_enc.installed"
)
"%~2\regsvr32.exe" /s "%~3\telmarin.ax"
if errorlevel 1 (
    echo Telmarin: %~2\regsvr32.exe could not register %~3\telmarin.ax.
    exit /b 1
)
echo Telmarin: registered %~3\telmarin.ax ^(%1^).
exit /b 0

rem --- the system and program folders of each bitness this Windows has
:folders
set sys32=
set sys64=
rem A 32-bit command prompt on 64-bit Windows sees SysWOW64 as System32.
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

rem --- only an administrator may write the system folders and HKLM
:admin
set "probe=%SystemRoot%\telmarin-admin-%RANDOM%.tmp"
type nul >"%probe%" 2>nul
if not exist "%probe%" (
    echo Telmarin: administrator rights are needed. Right-click this file and choose "Run as administrator".
    exit /b 1
)
del "%probe%" >nul 2>&1
exit /b 0
