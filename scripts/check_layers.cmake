# Checks that every source file, and every test, includes only headers of its own
# library and of the libraries it stands on, and that no page includes another
# page. Run as a test: cmake -DROOT=<source dir> -P check_layers.cmake
#
# The libraries already refuse a call up a layer at link time; this check also
# catches an include of a higher layer that uses only inline code, and an include
# across two libraries of one rank (app/logic and platform/ui: the logic
# libraries use no widgets).
#
cmake_policy(SET CMP0057 NEW)

# One folder per library, lowest first, each with the folders it may include
# besides its own (what its library links, directly or through another).
set(LIBRARIES
  "platform/sys="
  "platform/db=platform/sys"
  "tables/format=platform/sys,platform/db"
  "tables/expr=platform/sys,platform/db,tables/format"
  "tables/indexes=platform/sys,platform/db,tables/format,tables/expr"
  "tables/component=platform/sys,platform/db,tables/format,tables/expr,tables/indexes"
  "platform/text=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component"
  "platform/ui=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text"
  "app/logic=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text"
  "packages/logic=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text,app/logic"
  "app=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text,platform/ui,app/logic"
  "packages=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text,platform/ui,app/logic,packages/logic,app"
  "app/shell=platform/sys,platform/db,tables/format,tables/expr,tables/indexes,tables/component,platform/text,platform/ui,app/logic,packages/logic,app,packages")

set(failures "")

# The list is the layer order: a library stands only on libraries listed before
# it, so no two libraries can include each other.
set(FOLDERS "")
foreach(entry ${LIBRARIES})
  string(REGEX REPLACE "=.*$" "" folder "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" below "${entry}")
  string(REPLACE "," ";" below "${below}")
  foreach(lower ${below})
    if(NOT lower IN_LIST FOLDERS)
      string(APPEND failures "${folder} stands on ${lower}, which is not listed before it (the list runs lowest first)\n")
    endif()
  endforeach()
  list(APPEND FOLDERS ${folder})
endforeach()

# The library folder of a path relative to the source root (the longest folder
# prefix), or "" when the path lies in none.
function(library_of path out)
  set(best "")
  set(best_len 0)
  foreach(folder ${FOLDERS})
    string(LENGTH "${folder}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${folder}/" AND len GREATER best_len)
      set(best ${folder})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The folders a library may include: its own and those it stands on.
function(allowed_of folder out)
  foreach(entry ${LIBRARIES})
    if(entry MATCHES "^${folder}=(.*)$")
      string(REPLACE "," ";" below "${CMAKE_MATCH_1}")
      set(${out} ${folder} ${below} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# A page of the main window: a file named *_page.h or *_page.cpp, but for the
# base class every page derives from (grid_page). The main window composes the
# pages; a page learns of another only through what the main window gives it.
function(page_of path out)
  set(page "")
  if(path MATCHES "^(app|packages)/([a-z_]+_page)\\.(h|cpp)$" AND NOT CMAKE_MATCH_2 STREQUAL "grid_page")
    set(page "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  endif()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

# The library folders a header brings in. A shared header of tests/support
# brings in what it includes, so a support class lives no higher than its users.
function(folders_of header out)
  set(result "")
  if(header MATCHES "^tests/support/")
    if(EXISTS ${ROOT}/${header})
      file(STRINGS ${ROOT}/${header} lines REGEX "^#include \"")
      foreach(line ${lines})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inner "${line}")
        folders_of(${inner} more)
        list(APPEND result ${more})
      endforeach()
    endif()
  elseif(header MATCHES "^tests/(.*)$")
    library_of(${CMAKE_MATCH_1} folder)
    list(APPEND result ${folder})
  else()
    library_of(${header} folder)
    list(APPEND result ${folder})
  endif()
  list(REMOVE_ITEM result "")
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Checks the includes of `src` (relative to the root) as a file of library
# folder `own`.
function(check_file src own)
  allowed_of(${own} allowed)
  page_of(${src} own_page)
  file(STRINGS ${ROOT}/${src} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    folders_of(${header} used)
    foreach(folder ${used})
      if(NOT folder IN_LIST allowed)
        string(APPEND failures "${src} (${own}): includes ${header} of ${folder}, which ${own} does not stand on\n")
      endif()
    endforeach()
    page_of(${header} page)
    if(own_page AND page AND NOT page STREQUAL own_page)
      string(APPEND failures "${src}: a page includes another page (${header}); let the main window compose them\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(folder ${FOLDERS})
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(src ${sources})
    library_of(${src} own)
    if(own STREQUAL folder)  # a subfolder that is a library of its own comes on its own turn
      check_file(${src} ${own})
    endif()
  endforeach()
endforeach()

# The tests hold the same rule: a file under tests/<library folder>/ includes
# only headers of that library and of those it stands on.
file(GLOB_RECURSE test_sources RELATIVE ${ROOT} ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp)
foreach(src ${test_sources})
  if(src MATCHES "^tests/support/")
    continue()
  endif()
  string(REGEX REPLACE "^tests/" "" inner ${src})
  library_of(${inner} own)
  if(own STREQUAL "")
    continue()
  endif()
  check_file(${src} ${own})
endforeach()

# Every library's sources are the files of its folder: each .cpp of a library
# folder is listed by that folder's CMakeLists.txt, which names no source of
# another folder.
foreach(folder ${FOLDERS})
  file(READ ${ROOT}/${folder}/CMakeLists.txt lists)
  file(GLOB own_sources RELATIVE ${ROOT}/${folder} ${ROOT}/${folder}/*.cpp)
  foreach(src ${own_sources})
    string(REGEX MATCH "[ \n(]${src}[ \n)]" listed "${lists}")
    if(NOT listed)
      string(APPEND failures "${folder}/${src}: not listed in ${folder}/CMakeLists.txt\n")
    endif()
  endforeach()
  string(REGEX MATCHALL "[^ \n(\"]*/[^ \n)\"]*\\.(cpp|h)" foreign "${lists}")
  foreach(path ${foreign})
    string(APPEND failures "${folder}/CMakeLists.txt: names ${path}, a source of another folder\n")
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Layer check failed:\n${failures}")
endif()
