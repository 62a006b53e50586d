@echo off
rem The sample kit's installation command for Windows: it only tells what it
rem would do and ends with result code 3, so that the code can be seen coming back.
echo install: started in %CD%
echo install: a real kit would copy its files now
exit /b 3
