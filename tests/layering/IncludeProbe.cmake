# Compiles a one-line source, #include HEADER, with a library's own flags.
#   EXPECT=compiles   it must compile
#   EXPECT=refused    it must fail because HEADER itself is not on the path
#   EXPECT=needs-qt   it must fail because HEADER needs a Qt header
# A refusal for any other reason fails the probe, so a broken probe cannot
# pass as a refused include.
file(MAKE_DIRECTORY ${WORK})
if(HEADER MATCHES "^<")
  set(line "#include ${HEADER}")
else()
  set(line "#include \"${HEADER}\"")
endif()
file(WRITE ${WORK}/probe.cpp "${line}\nint main() { return 0; }\n")
separate_arguments(extra UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND ${CXX} ${extra} @${FLAGS} -fsyntax-only ${WORK}/probe.cpp
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

string(REGEX REPLACE "^<(.*)>$" "\\1" name "${HEADER}")
string(REGEX REPLACE "([][.+*?()^$|\\\\])" "\\\\\\1" name "${name}")
# GCC: "probe.cpp:1:10: fatal error: X: No such file or directory";
# clang: "probe.cpp:1:10: fatal error: 'X' file not found".
set(missing "fatal error: ('${name}' file not found|${name}: No such file or directory)")
set(missing_qt "fatal error: ('Q[A-Za-z/]+' file not found|Q[A-Za-z/]+: No such file or directory)")
if(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${line} should compile with ${FLAGS}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(result EQUAL 0 OR NOT output MATCHES "probe\\.cpp:1:[0-9]+: ${missing}")
    message(FATAL_ERROR "${line} should be refused as not found with ${FLAGS}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "needs-qt")
  if(result EQUAL 0 OR NOT output MATCHES "${missing_qt}")
    message(FATAL_ERROR "${line} should fail for want of Qt with ${FLAGS}:\n${output}")
  endif()
else()
  message(FATAL_ERROR "unknown EXPECT '${EXPECT}'")
endif()
