# The release installer, OndaraRec-{version}-setup.exe, made by makensis from
# installer/ondararec.nsi (Windows build only). Build settings:
#   ONDARA_FFMPEG_EXE       an ffmpeg.exe the installer puts beside the program
#   ONDARA_WEBVIEW2_LOADER  Microsoft's WebView2Loader.dll, when the release carries it
set(ONDARA_FFMPEG_EXE "" CACHE FILEPATH "ffmpeg.exe the installer carries (empty: none)")
set(ONDARA_WEBVIEW2_LOADER "" CACHE FILEPATH "WebView2Loader.dll the installer carries (empty: none)")
find_program(ONDARA_MAKENSIS makensis)

# The program as it ships: without its debugging symbols.
set(ONDARA_SHIPPED_EXE "${CMAKE_BINARY_DIR}/shipped/ondararec.exe")
if(WIN32)
  add_custom_command(OUTPUT "${ONDARA_SHIPPED_EXE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/shipped"
    COMMAND "${CMAKE_STRIP}" --strip-debug -o "${ONDARA_SHIPPED_EXE}" "$<TARGET_FILE:ondararec>"
    DEPENDS ondararec
    VERBATIM)
  add_custom_target(shipped_program DEPENDS "${ONDARA_SHIPPED_EXE}")
endif()

# ondara_installer(target OUTPUT file [FFMPEG file] [LOADER file] [CHECK_FFMPEG]): one
# installer of the program as built. With CHECK_FFMPEG the ffmpeg is run first (through
# the cross build's emulator) and refused unless it has the capture sources and encoders
# the program needs.
function(ondara_installer target)
  cmake_parse_arguments(I "CHECK_FFMPEG" "OUTPUT;FFMPEG;LOADER" "" ${ARGN})
  set(nsi "${PROJECT_SOURCE_DIR}/installer/ondararec.nsi")
  set(defs "-DVERSION=${PROJECT_VERSION}" "-DOUTFILE=${I_OUTPUT}" "-DPROGRAM_EXE=${ONDARA_SHIPPED_EXE}")
  set(deps "${ONDARA_SHIPPED_EXE}" "${nsi}")
  if(I_FFMPEG)
    list(APPEND defs "-DFFMPEG_EXE=${I_FFMPEG}")
    list(APPEND deps "${I_FFMPEG}")
    if(I_CHECK_FFMPEG)
      set(stamp "${I_OUTPUT}.ffmpeg-checked")
      add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DFFMPEG=${I_FFMPEG}" "-DRUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}"
                "-DSTAMP=${stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/check_ffmpeg.cmake"
        DEPENDS "${I_FFMPEG}" "${PROJECT_SOURCE_DIR}/cmake/check_ffmpeg.cmake"
        COMMENT "Checking the ffmpeg to package"
        VERBATIM)
      list(APPEND deps "${stamp}")
    endif()
  endif()
  if(I_LOADER)
    list(APPEND defs "-DWEBVIEW2_LOADER=${I_LOADER}")
    list(APPEND deps "${I_LOADER}")
  endif()
  add_custom_command(OUTPUT "${I_OUTPUT}"
    COMMAND "${ONDARA_MAKENSIS}" -V3 ${defs} "${nsi}"
    DEPENDS ${deps}
    COMMENT "Building ${I_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${I_OUTPUT}")
  add_dependencies(${target} shipped_program)
endfunction()

if(WIN32)
  if(ONDARA_MAKENSIS)
    ondara_installer(installer
      OUTPUT "${CMAKE_BINARY_DIR}/OndaraRec-${PROJECT_VERSION}-setup.exe"
      FFMPEG "${ONDARA_FFMPEG_EXE}"
      LOADER "${ONDARA_WEBVIEW2_LOADER}"
      CHECK_FFMPEG)
  else()
    message(STATUS "makensis not found: no installer (run scripts/setup)")
  endif()
endif()
