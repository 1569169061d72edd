# Settings of the Windows (MinGW-w64) build: DLL names without the "lib" prefix, the C++ runtime
# linked in statically, export tables from .def files, GoogleTest built from Debian's sources.

set(KELVRA_WINDOWS_COMPONENTS
    platform platform/hostos engine usbserial devicelink devicecom modeswitch app app/win32 tools/trace
    tools/cli tests/windows tests/app/win32 bench/windows packaging/windows)

# VxBrenloUpdate.dll, not libVxBrenloUpdate.dll: callers load the libraries by these names.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# libgcc, libstdc++ and winpthread go into each module, so a DLL or program needs only the
# system's own DLLs.
add_link_options(-static)
# Windows 7 API level; the headers then offer everything the platform layer calls.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX
                        KELVRA_BUILDING_LIBRARY)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KELVRA_WIN32_X86 ON)
  find_program(KELVRA_DLLTOOL NAMES ${KELVRA_MINGW_TRIPLET}-dlltool dlltool REQUIRED)
else()
  set(KELVRA_WIN32_X86 OFF)
endif()

# Gives `target` the export table listed in `list_file`: one export a line, "<name> <argument
# bytes>" (the bytes are what __stdcall decorates 32-bit names with: 4 per argument), optionally
# followed by "@<ordinal> NONAME" for an export reached by number only. The name table holds
# exactly the other names, undecorated; on 32-bit x86 the import library keeps the decorated
# symbols that __stdcall callers link against.
function(kelvra_windows_exports target list_file)
  file(STRINGS ${list_file} lines REGEX "^[A-Za-z_]")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(def "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(line ${lines})
    string(REGEX MATCH "^([A-Za-z_0-9]+)[ \t]+([0-9]+)([ \t]+@[0-9]+[ \t]+NONAME)?[ \t]*$" ok
           "${line}")
    if(NOT ok)
      message(FATAL_ERROR "${list_file}: not \"<name> <argument bytes> [@<ordinal> NONAME]\": ${line}")
    endif()
    if(KELVRA_WIN32_X86)
      string(APPEND def "    ${CMAKE_MATCH_1}@${CMAKE_MATCH_2}${CMAKE_MATCH_3}\n")
    else()
      string(APPEND def "    ${CMAKE_MATCH_1}${CMAKE_MATCH_3}\n")
    endif()
  endforeach()
  set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(WRITE ${def_file}.new "${def}")
  file(COPY_FILE ${def_file}.new ${def_file} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  target_sources(${target} PRIVATE ${def_file})
  kelvra_windows_version(${target} ${name})
  if(KELVRA_WIN32_X86)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    # The linker's own import library would lose the decorations too; dlltool keeps them on the
    # symbols (what __stdcall callers link against) and points them at the undecorated names.
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${KELVRA_DLLTOOL} --kill-at -d ${def_file} -D ${name}.dll
                               -l $<TARGET_LINKER_FILE:${target}>
                       VERBATIM)
  endif()
endfunction()

# The version resource of each shipped DLL: the product's version, and what the DLL is.
set(KELVRA_DLL_DESCRIPTION_VxBrenloUpdate "Kelvra firmware programming engine")
set(KELVRA_DLL_DESCRIPTION_KelvraUpdate "Kelvra mode switch: firmware-rewrite mode of the logger")
set(KELVRA_DLL_DESCRIPTION_VxKelvraCom "Kelvra device command library")
set(KELVRA_DLL_DESCRIPTION_VxBrenloUsbSerialEx "Kelvra USB-serial link library")
set(KELVRA_DLL_DESCRIPTION_KelvraPlatform "Kelvra platform layer: message pump hook and last error")
if(CMAKE_RC_COMPILER)
  set(KELVRA_DLL_WINDRES ${CMAKE_RC_COMPILER})
else()
  string(REGEX REPLACE "g\\+\\+(-posix)?$" "windres" KELVRA_DLL_WINDRES ${CMAKE_CXX_COMPILER})
endif()
function(kelvra_windows_version target name)
  if(NOT DEFINED KELVRA_DLL_DESCRIPTION_${name})
    return()  # a test's DLL
  endif()
  set(KELVRA_RC_NAME ${name})
  set(KELVRA_RC_DESCRIPTION ${KELVRA_DLL_DESCRIPTION_${name}})
  string(REPLACE "." "," KELVRA_RC_VERSION "${PROJECT_VERSION},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.version.res.obj)
  add_custom_command(OUTPUT ${obj}
                     COMMAND ${KELVRA_DLL_WINDRES} -O coff -i ${rc} -o ${obj}
                     DEPENDS ${rc} VERBATIM)
  set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${obj})
endfunction()

# GoogleTest for the cross build, from the sources Debian ships in googletest.
macro(kelvra_add_cross_gtest)
  set(KELVRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELVRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own CMake file already names the targets GTest::gtest and GTest::gtest_main.
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endmacro()
