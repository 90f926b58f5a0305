# Writes the C program of a manual page's EXAMPLE section (its first .EX
# block) to a file, with the page's escapes undone, so that the tests build
# and run exactly what the page shows.
#   cmake -DPAGE=doc/g729a.3 -DOUTPUT=example.c -P extract_example.cmake
file(READ "${PAGE}" page)
string(FIND "${page}" "\n.SH EXAMPLE\n" section)
if(section EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no EXAMPLE section")
endif()
string(SUBSTRING "${page}" ${section} -1 page)
string(FIND "${page}" "\n.EX\n" start)
string(FIND "${page}" "\n.EE\n" end)
if(start EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "${PAGE}: no .EX ... .EE block in the EXAMPLE section")
endif()
math(EXPR start "${start} + 5")
math(EXPR length "${end} - ${start} + 1")
string(SUBSTRING "${page}" ${start} ${length} program)
# \e is a backslash; \& keeps a line that begins with a dot from being a request.
string(REPLACE "\\&" "" program "${program}")
string(REPLACE "\\e" "\\" program "${program}")
file(WRITE "${OUTPUT}" "${program}")
