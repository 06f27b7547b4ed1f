# Install rules and the Debian package. Included from the top-level list
# after every folder is added, so that the vmconvrt target exists.
include(GNUInstallDirs)

install(TARGETS vmconvrt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
install(FILES ${VMCONVRT_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vmconvrt)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vmconvrt developers <dev@vmconvrt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert Vellumark pictures to picture files, PCX, PNG, GIF and TIFF, and back")
set(CPACK_PACKAGE_DESCRIPTION
    "vmconvrt converts the picture files of the Vellumark paint program: a 2.x\n\
picture, a 3.0 picture file, or a PNG, GIF or PCX picture becomes a 3.0\n\
picture file, a run-length encoded PCX (PaintBrush) file, a PNG, a GIF or a\n\
TIFF file, one picture a run or a whole folder at once.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vmconvrt developers <dev@vmconvrt.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The format libraries are opened by name when a run needs them (so that
# other runs do not pay for them at start-up), which dpkg-shlibdeps cannot
# see: they are named here, at the versions whose routines the program uses.
# The rest come from the binary itself (libc6 alone: the C++ run time is
# linked in); without dpkg-shlibdeps that one is named by hand too.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libspng0 (>= 0.7.3), libgif7 (>= 5.2.1), libtiff6 (>= 4.5.0)")
find_program(VMCONVRT_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(VMCONVRT_DPKG_SHLIBDEPS)
if(VMCONVRT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, ")
endif()
include(CPack)
