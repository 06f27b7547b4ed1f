# Install rules and the Debian package. Included from the top-level list
# after every folder is added, so that the vmconvrt target exists.
include(GNUInstallDirs)

install(TARGETS vmconvrt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
include(${PROJECT_SOURCE_DIR}/desktop/install.cmake)

# The manual page goes out compressed, as man expects it. gzip -n keeps the
# package reproducible (no name or time stamp in the header); where there is
# no gzip, CMake's own archiver does the same job with a time stamp.
set(VMCONVRT_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/vmconvrt.1)
set(VMCONVRT_MAN_GZ ${PROJECT_BINARY_DIR}/docs/vmconvrt.1.gz)
set(VMCONVRT_GZIP_SCRIPT ${PROJECT_BINARY_DIR}/docs/gzip_man.cmake)
find_program(VMCONVRT_GZIP gzip)
mark_as_advanced(VMCONVRT_GZIP)
file(WRITE ${VMCONVRT_GZIP_SCRIPT} [=[
if(GZIP)
  execute_process(COMMAND ${GZIP} -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${IN}")
  endif()
else()
  file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip)
endif()
]=])
add_custom_command(
  OUTPUT ${VMCONVRT_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${VMCONVRT_GZIP} -DIN=${VMCONVRT_MAN_SOURCE}
          -DOUT=${VMCONVRT_MAN_GZ} -P ${VMCONVRT_GZIP_SCRIPT}
  DEPENDS ${VMCONVRT_MAN_SOURCE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(vmconvrt_man ALL DEPENDS ${VMCONVRT_MAN_GZ})
install(FILES ${VMCONVRT_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# Each package carries the licence, as Debian's policy has it.
foreach(component_package IN ITEMS "program;vmconvrt" "library;libvmconvrt1" "development;libvmconvrt-dev"
                                   "python;python3-vmconvrt")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

# cpack -G DEB: one package a component, as Debian names them: the program,
# the shared library, and what building against it takes.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development python)
set(CPACK_PACKAGE_NAME vmconvrt)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vmconvrt developers <dev@vmconvrt.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vmconvrt developers <dev@vmconvrt.invalid>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vmconvrt)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "convert Vellumark pictures to picture files, PCX, PNG, GIF and TIFF, and back\n\
vmconvrt converts the picture files of the Vellumark paint program: a 2.x\n\
picture, a 3.0 picture file, or a PNG, GIF or PCX picture becomes a 3.0\n\
picture file, a run-length encoded PCX (PaintBrush) file, a PNG, a GIF or a\n\
TIFF file, one picture a run or a whole folder at once.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvmconvrt1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "the Vellumark picture formats over bytes in memory\n\
libvmconvrt reads Vellumark 2.x pictures, 3.0 picture files, PCX, PNG and\n\
GIF, and writes picture files, PCX, PNG, GIF and TIFF, with the bytes the\n\
vmconvrt program writes, through a small C interface safe for threads.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvmconvrt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvmconvrt1 (= ${CMAKE_PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "the Vellumark picture formats over bytes in memory: development files\n\
The header vmconvrt.h, the static library, and the pkg-config and CMake\n\
files for building against libvmconvrt.")
# Python alone: one package for every Python 3 and every architecture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vmconvrt)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libvmconvrt1 (>= ${CMAKE_PROJECT_VERSION}), python3, python3-pil")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "the Vellumark picture formats in Python and Pillow\n\
The module vmconvrt reads and writes the pictures libvmconvrt knows over\n\
bytes in memory; import vmconvrt.pillow, and Pillow opens Vellumark 2.x\n\
pictures and 3.0 picture files and saves picture files.")
# The format libraries are opened by name when a conversion needs them (so
# that other runs do not pay for them at start-up), which dpkg-shlibdeps
# cannot see: they are named here, at the versions whose routines the
# program and the library use. The rest come from the binaries themselves.
set(VMCONVRT_FORMAT_LIBRARIES "libspng0 (>= 0.7.3), libgif7 (>= 5.2.1), libtiff6 (>= 4.5.0), libjpeg62-turbo, libwebp7, libwebpdemux2, libimagequant0 (>= 2.17)")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${VMCONVRT_FORMAT_LIBRARIES}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${VMCONVRT_FORMAT_LIBRARIES}")
find_program(VMCONVRT_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(VMCONVRT_DPKG_SHLIBDEPS)
if(VMCONVRT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(PREPEND CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, ")
  string(PREPEND CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libstdc++6, ")
endif()
include(CPack)
