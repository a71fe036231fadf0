# Checks that every source file includes only headers of its own layer and of the
# layers below it. Run as a test: cmake -DROOT=<source dir> -P check_layers.cmake
#
# The libraries already refuse a call up a layer at link time; this check also
# catches an include of a higher layer that uses only inline code.
set(LAYERS
  "platform/sys" "platform/db" "tables/format" "tables/expr" "indexes" "tables"
  "platform/ui" "app" "packages")
set(RANKS 0 1 2 3 4 5 6 7 7)

# The layer of a path relative to the source root (the longest folder prefix).
function(layer_rank path out)
  set(best -1)
  set(best_len 0)
  list(LENGTH LAYERS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    list(GET LAYERS ${i} folder)
    string(LENGTH "${folder}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${folder}/" AND len GREATER best_len)
      list(GET RANKS ${i} best)
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

set(failures "")
foreach(folder ${LAYERS})
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(src ${sources})
    layer_rank(${src} own)
    file(STRINGS ${ROOT}/${src} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      layer_rank(${header} rank)
      if(rank GREATER own)
        string(APPEND failures "${src}: includes ${header} from a higher layer\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Layer check failed:\n${failures}")
endif()
