@ECHO OFF
REM Start the services of this machine
SET SERVICES=C:\SERVICES
ZANDOR START
call kelva start /q
REM ZANDOR START was here before
  KELVA START /REMOTE
Zandor Start
echo done
