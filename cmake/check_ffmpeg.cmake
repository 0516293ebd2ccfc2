# Refuses an ffmpeg.exe that cannot record what the program asks of it: its filter list
# must hold the desktop-duplication (ddagrab) and graphics-capture (gfxcapture) sources,
# and its encoder list libx264 and aac. Run at build time, before the installer is made:
#   cmake -DFFMPEG=<ffmpeg.exe> [-DRUNNER=<how to run it, e.g. wine>] -DSTAMP=<file> -P check_ffmpeg.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "check_ffmpeg: no ffmpeg at '${FFMPEG}'")
endif()

function(ffmpeg_list what out)
  execute_process(COMMAND ${RUNNER} "${FFMPEG}" -hide_banner -${what}
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The ffmpeg to package (${FFMPEG}) did not give its ${what} list (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

ffmpeg_list(filters filters)
ffmpeg_list(encoders encoders)
set(missing "")
foreach(f ddagrab gfxcapture)
  # " ... gfxcapture        |->V       Capture ..."
  if(NOT filters MATCHES "\n [.TSC]+ ${f} +[|]->V")
    list(APPEND missing "the ${f} filter")
  endif()
endforeach()
foreach(e libx264 aac)
  if(NOT encoders MATCHES "\n [.VASFXBD]+ ${e} ")
    list(APPEND missing "the ${e} encoder")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The ffmpeg to package (${FFMPEG}) lacks ${missing}: the program could not record with it. "
                      "Give ONDARA_FFMPEG_EXE a recent, complete static build of ffmpeg.")
endif()
if(STAMP)
  file(WRITE "${STAMP}" "${FFMPEG}\n")
endif()
