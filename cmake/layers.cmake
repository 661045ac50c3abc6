cmake_policy(SET CMP0057 NEW)

# Checks that no folder of src/ includes one it may not use (layer_rules.cmake), in
# either form of #include. Run with
#   cmake -DSRC=<src dir> -P layers.cmake
# at configure time and as a test, so that an include against the layers fails both.
include(${CMAKE_CURRENT_LIST_DIR}/layer_rules.cmake)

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
    # Both "folder/x.h" and <folder/x.h>; an angle include of a folder that is not one of
    # src/ (<sys/stat.h>) is the system's.
    file(STRINGS "${source}" includes REGEX "^#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST folders)
        continue()
      endif()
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
