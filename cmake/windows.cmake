# Windows specifics of the build.

# The system libraries behind the Windows backends, so that a new *_win.cpp
# needs no build change: an import library adds a DLL to the executable's
# imports only when a backend calls into it.
target_link_libraries(zelvin_platform PUBLIC
  kernel32 user32 gdi32 shell32 ole32 uuid advapi32
  ws2_32 iphlpapi winmm avrt secur32 crypt32 bcrypt dwmapi uxtheme psapi dbghelp)

# Zelvin.exe: a GUI-subsystem program (it attaches to the console only for its
# diagnostic modes) with a wide entry point, and its resources: the manifest
# and, once the icon generator has made it, the program icon.
enable_language(RC)

set_target_properties(Zelvin PROPERTIES WIN32_EXECUTABLE ON)
target_link_options(Zelvin PRIVATE -municode)

set(ZELVIN_RC ${CMAKE_SOURCE_DIR}/src/zelvin.rc)
set(ZELVIN_ICON ${CMAKE_SOURCE_DIR}/assets/icons/zelvin.ico)
set(rc_depends ${CMAKE_SOURCE_DIR}/src/zelvin.manifest)
set(rc_defines "")
if(EXISTS ${ZELVIN_ICON})
  list(APPEND rc_depends ${ZELVIN_ICON})
  list(APPEND rc_defines ZELVIN_HAS_ICON)
endif()
set_source_files_properties(${ZELVIN_RC} PROPERTIES
  OBJECT_DEPENDS "${rc_depends}"
  COMPILE_DEFINITIONS "${rc_defines}"
  INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/src;${CMAKE_SOURCE_DIR}/assets")
target_sources(Zelvin PRIVATE ${ZELVIN_RC})
