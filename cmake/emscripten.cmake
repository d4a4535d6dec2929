# Toolchain of the WebAssembly build: Emscripten's own CMake toolchain file, from the Emscripten
# that $EMSCRIPTEN names (an emsdk install sets it), else from Debian's emscripten package.
set(zr_emscripten_roots "$ENV{EMSCRIPTEN}" "/usr/share/emscripten")
foreach(root IN LISTS zr_emscripten_roots)
  if(root AND EXISTS "${root}/cmake/Modules/Platform/Emscripten.cmake")
    include("${root}/cmake/Modules/Platform/Emscripten.cmake")
    return()
  endif()
endforeach()
message(FATAL_ERROR "Emscripten not found: install Debian's emscripten package, or set EMSCRIPTEN "
                    "to the folder that holds emcc")
