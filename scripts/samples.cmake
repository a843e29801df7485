# Copies a few executables of this machine into the device's sample folder (once), so a fresh
# device has something to pack. Run by the build with -DDEST=<folder> -DPROGRAMS=<names>.
foreach(tool ${PROGRAMS})
  find_program(path_${tool} ${tool} PATHS /usr/bin /bin NO_DEFAULT_PATH)
  if(path_${tool} AND NOT EXISTS "${DEST}/${tool}.exe")
    file(COPY_FILE "${path_${tool}}" "${DEST}/${tool}.exe")
  endif()
endforeach()
