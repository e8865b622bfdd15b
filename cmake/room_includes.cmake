# Checks, at build time, that the files of one part of the program include only what it may use:
#   -DSRC=<src folder> -DROOM=<room> -DUSES=<room,room,...> -DSTAMP=<file>
#       the installer's room src/setup/<ROOM>/ may include its own headers and those of the rooms
#       it declares in USES, nothing else of the installer;
#   -DSRC=<src folder> -DLAYER=<base|platform|http|interruption> -DSTAMP=<file>
#       a general layer includes nothing of the installer.
# Each room's library depends on its check, so an include that runs up fails the build where it
# was written. Only quoted includes that start with "setup/" are looked at.
cmake_minimum_required(VERSION 3.25)

if(DEFINED LAYER)
    set(where "${LAYER}")
    file(GLOB_RECURSE files "${SRC}/${LAYER}/*.cpp" "${SRC}/${LAYER}/*.hpp")
else()
    set(where "setup/${ROOM}")
    file(GLOB files "${SRC}/setup/${ROOM}/*.cpp" "${SRC}/setup/${ROOM}/*.hpp")
    string(REPLACE "," ";" allowed "${USES}")
    list(APPEND allowed "${ROOM}")
endif()

set(wrong "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"setup/")
    foreach(line IN LISTS includes)
        string(REGEX MATCH "\"(setup/[^\"]*)\"" _ "${line}")
        set(header "${CMAKE_MATCH_1}")
        if(DEFINED LAYER)
            list(APPEND wrong "${file}: ${header} (${LAYER} knows nothing of the installer)")
            continue()
        endif()
        if(header MATCHES "^setup/([a-z_]+)/")
            set(room "${CMAKE_MATCH_1}")
        elseif(header STREQUAL "setup/build_settings.hpp" AND ROOM STREQUAL "layout")
            continue()  # the compiled-in settings, read by the layout alone
        else()
            set(room "")
        endif()
        if(NOT room OR NOT room IN_LIST allowed)
            list(APPEND wrong "${file}: ${header} (setup/${ROOM} uses only: ${USES})")
        endif()
    endforeach()
endforeach()

if(wrong)
    list(JOIN wrong "\n  " text)
    message(FATAL_ERROR "includes that ${where} may not make (declare the use in src/CMakeLists.txt, or move the code down):\n  ${text}")
endif()
# Ninja makes an output's folder before its command runs; Make does not.
get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${stamp_dir}")
file(TOUCH "${STAMP}")
