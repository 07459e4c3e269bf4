# Rewrites the DLL's import library. The linker's, made under --kill-at,
# names the stdcall export undecorated (_Korvel_Hardware), while a host
# compiling korvel.h asks for _Korvel_Hardware@4; and its members carry no
# safe-exception-handler mark, so MSVC-style linkers refuse them under
# /SAFESEH, their default for x86. llvm-dlltool writes the short import
# format that Visual C++ writes itself, which GNU ld takes too, from the .def
# with each export's decorated symbol; -k imports the undecorated name the DLL
# exports. The x64 DLL's .def has no decorated names: there it is the same
# short format only.
#
#   cmake -DDEF=korvellib.def -DMACHINE=i386 -DDLL=KORVELLIB.dll -DIMPLIB=KORVELLIB.lib -P implib.cmake
#   cmake -DDEF=korvellib64.def -DMACHINE=i386:x86-64 -DDLL=KORVELLIB64.dll -DIMPLIB=KORVELLIB64.lib -P implib.cmake
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
file(READ ${DEF} exports)
# "Korvel_Hardware = Korvel_Hardware@4 @7" becomes "Korvel_Hardware@4 @7".
string(REGEX REPLACE "([A-Za-z0-9_]+) = ([A-Za-z0-9_]+@[0-9]+)" "\\2" exports "${exports}")
file(WRITE ${IMPLIB}.def "${exports}")
execute_process(COMMAND ${LLVM_DLLTOOL} -m ${MACHINE} -d ${IMPLIB}.def -D ${DLL} -l ${IMPLIB} -k
  COMMAND_ERROR_IS_FATAL ANY)
