# Run as: cmake -DSOURCE=... -DHOST_BUILD=... -DFIRMWARE=... -DWORK=... [-DHOST_ARGS=...] -P own_project_build.cmake
# HOST_ARGS: the host build's own settings (build type, compiler and linker flags such as a
# sanitizer's, channel count), separated by |, for the host programs, which link its libraries.
# Builds examples/own_project, a project of its own, both ways a product takes the library in:
# through add_subdirectory of the source folder (and on the host through FetchContent of the
# repository), and through the package that `cmake --install` writes (of the host build
# HOST_BUILD, and of the stm32f4 build FIRMWARE); for the host, and for the chip where the cross
# compiler is there. The host programs land in WORK/host-<subdir|fetch|package>, the chip's in
# FIRMWARE/own-project/chip-<subdir|package>.
set(own ${SOURCE}/examples/own_project)
string(REPLACE "|" ";" host_args "${HOST_ARGS}")
set(toolchain ${SOURCE}/cmake/arm-none-eabi.cmake)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

# own_project(DIR CONFIGURE_ARGS...): configures and builds the project in DIR, anew.
function(own_project dir)
  file(REMOVE_RECURSE ${dir})
  own_project_update(${dir} ${ARGN})
endfunction()
# own_project_update(DIR CONFIGURE_ARGS...): the same, over what DIR holds already.
function(own_project_update dir)
  step("configuring ${dir}" ${CMAKE_COMMAND} -S ${own} -B ${dir} -G Ninja ${ARGN})
  step("building ${dir}" ${CMAKE_COMMAND} --build ${dir})
  message("built examples/own_project in ${dir}")
endfunction()

own_project(${WORK}/host-subdir -DZR_SOURCE_DIR=${SOURCE} ${host_args})
# FetchContent of the project's own repository (its commit checked out: what is committed).
if(EXISTS ${SOURCE}/.git)
  execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    own_project(${WORK}/host-fetch -DZR_GIT_REPOSITORY=${SOURCE} -DZR_GIT_TAG=${head} ${host_args})
  endif()
else()
  message("SKIPPED: ${SOURCE} is no git repository: examples/own_project is not built through FetchContent")
endif()
file(REMOVE_RECURSE ${WORK}/prefix-host)
step("installing the host package" ${CMAKE_COMMAND} --install ${HOST_BUILD} --prefix ${WORK}/prefix-host)
own_project(${WORK}/host-package -DCMAKE_PREFIX_PATH=${WORK}/prefix-host ${host_args})

# An XM song: zr_add_song takes its packed image (zr_pack's) and refuses the plain file, saying
# how to pack it.
file(WRITE ${WORK}/plain.xm "Extended Module: not packed")
file(REMOVE_RECURSE ${WORK}/host-plain-xm)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${own} -B ${WORK}/host-plain-xm -G Ninja -DCMAKE_PREFIX_PATH=${WORK}/prefix-host
                        -DOWN_SONG=${WORK}/plain.xm ${host_args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " said "${out}")  # CMake wraps the message's lines
if(rc EQUAL 0 OR NOT said MATCHES "plain.xm is an XM file.*zr_pack song.xm -o song.zrxm")
  message(FATAL_ERROR "zr_add_song took a plain XM file (or said nothing of zr_pack):\n${out}")
endif()
file(REMOVE_RECURSE ${WORK}/host-package-xm)
if(ZR_PACK AND EXISTS "${XM_SONG}")
  step("packing ${XM_SONG}" ${ZR_PACK} ${XM_SONG} -o ${WORK}/song.zrxm)
  own_project(${WORK}/host-package-xm -DCMAKE_PREFIX_PATH=${WORK}/prefix-host -DOWN_SONG=${WORK}/song.zrxm ${host_args})
else()
  message("SKIPPED: no ${XM_SONG}: examples/own_project is not built with a packed XM song")
endif()

find_program(cross arm-none-eabi-g++)
if(NOT cross OR NOT EXISTS ${FIRMWARE}/CMakeCache.txt)
  message("SKIPPED: no arm-none-eabi-g++ or no stm32f4 build: examples/own_project is built for the host only")
  return()
endif()
# The chip's programs do not depend on the host build, so they live beside the firmware build,
# which every host build's checks share, and are brought up to date rather than built anew.
set(chip ${FIRMWARE}/own-project)
own_project_update(${chip}/chip-subdir -DZR_SOURCE_DIR=${SOURCE} -DCMAKE_TOOLCHAIN_FILE=${toolchain}
                   -DCMAKE_BUILD_TYPE=MinSizeRel)
# A debug build (-O0), as a project of its own may configure it to step through its code.
own_project_update(${chip}/chip-debug -DZR_SOURCE_DIR=${SOURCE} -DCMAKE_TOOLCHAIN_FILE=${toolchain}
                   -DCMAKE_BUILD_TYPE=Debug)
step("installing the stm32f4 package" ${CMAKE_COMMAND} --install ${FIRMWARE} --prefix ${chip}/prefix-chip)
own_project_update(${chip}/chip-package -DCMAKE_PREFIX_PATH=${chip}/prefix-chip -DCMAKE_TOOLCHAIN_FILE=${toolchain}
                   -DCMAKE_BUILD_TYPE=MinSizeRel)
