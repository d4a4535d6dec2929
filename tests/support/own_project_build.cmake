# Run as: cmake -DSOURCE=... -DHOST_BUILD=... -DFIRMWARE=... -DWORK=... -P own_project_build.cmake
# Builds examples/own_project, a project of its own, both ways a product takes the library in:
# through add_subdirectory of the source folder, and through the package that `cmake --install`
# writes (of the host build HOST_BUILD, and of the stm32f4 build FIRMWARE). For the host, and for
# the chip where the cross compiler is there. The programs land in WORK/<host|chip>-<subdir|package>.
set(own ${SOURCE}/examples/own_project)
set(toolchain ${SOURCE}/cmake/arm-none-eabi.cmake)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

# own_project(NAME CONFIGURE_ARGS...): configures and builds the project in WORK/NAME.
function(own_project name)
  file(REMOVE_RECURSE ${WORK}/${name})
  step("configuring ${name}" ${CMAKE_COMMAND} -S ${own} -B ${WORK}/${name} -G Ninja ${ARGN})
  step("building ${name}" ${CMAKE_COMMAND} --build ${WORK}/${name})
  message("built examples/own_project in ${WORK}/${name}")
endfunction()

own_project(host-subdir -DZR_SOURCE_DIR=${SOURCE})
file(REMOVE_RECURSE ${WORK}/prefix-host)
step("installing the host package" ${CMAKE_COMMAND} --install ${HOST_BUILD} --prefix ${WORK}/prefix-host)
own_project(host-package -DCMAKE_PREFIX_PATH=${WORK}/prefix-host)

find_program(cross arm-none-eabi-g++)
if(NOT cross OR NOT EXISTS ${FIRMWARE}/CMakeCache.txt)
  message("SKIPPED: no arm-none-eabi-g++ or no stm32f4 build: examples/own_project is built for the host only")
  return()
endif()
own_project(chip-subdir -DZR_SOURCE_DIR=${SOURCE} -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=MinSizeRel)
file(REMOVE_RECURSE ${WORK}/prefix-chip)
step("installing the stm32f4 package" ${CMAKE_COMMAND} --install ${FIRMWARE} --prefix ${WORK}/prefix-chip)
own_project(chip-package -DCMAKE_PREFIX_PATH=${WORK}/prefix-chip -DCMAKE_TOOLCHAIN_FILE=${toolchain}
            -DCMAKE_BUILD_TYPE=MinSizeRel)
