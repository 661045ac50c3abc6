cmake_policy(SET CMP0057 NEW)

# The folders of src/ and the folders each may include: the program's layers point one
# way only (core <- platform <- data, screen <- program <- procedures <- main.cpp), and
# the procedure folders never include each other. Run with
#   cmake -DSRC=<src dir> -P layers.cmake
# at configure time and as a test, so that an include against the layers fails both.
set(allowed_core core)
set(allowed_platform core platform)
set(allowed_data core platform data)
set(allowed_screen core platform screen)
# The returns of funds: figures only, shared by kestrel-csv and the procedures.
set(allowed_returns core returns)
set(allowed_program core platform data screen returns program)
# kestrel-csv's own folder: files, no screen.
set(allowed_exchange core platform data returns exchange)
foreach(procedures frame funds registry config reports)
  set(allowed_${procedures} core platform data screen program returns ${procedures})
endforeach()

set(broken "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY "${SRC}/${folder}")
    continue()
  endif()
  if(NOT DEFINED allowed_${folder})
    list(APPEND broken "src/${folder}: a folder the layers do not name")
    continue()
  endif()
  file(GLOB_RECURSE sources "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cc")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed_${folder})
        file(RELATIVE_PATH shown "${SRC}/.." "${source}")
        list(APPEND broken "${shown} includes ${used}/, which ${folder}/ may not use")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "Includes against the layers:\n  ${text}")
endif()
