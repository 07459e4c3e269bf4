# Rewrites the DLL's import library with dlltool. The linker's, made under
# --kill-at, names the stdcall export undecorated (_Korvel_Hardware), while
# a host compiling korvel.h asks for _Korvel_Hardware@4. dlltool's, from the
# .def with each export's decorated symbol and -k, offers the decorated
# symbol and imports the undecorated name the DLL exports.
#
#   cmake -DDLLTOOL=... -DDEF=korvellib.def -DDLL=KORVELLIB.dll -DIMPLIB=KORVELLIB.lib -P implib.cmake
file(READ ${DEF} exports)
# "Korvel_Hardware = Korvel_Hardware@4 @7" becomes "Korvel_Hardware@4 @7".
string(REGEX REPLACE "([A-Za-z0-9_]+) = ([A-Za-z0-9_]+@[0-9]+)" "\\2" exports "${exports}")
file(WRITE ${IMPLIB}.def "${exports}")
execute_process(COMMAND ${DLLTOOL} -d ${IMPLIB}.def -D ${DLL} -l ${IMPLIB} -k COMMAND_ERROR_IS_FATAL ANY)
