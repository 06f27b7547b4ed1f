# Included from cmake/packaging.cmake. The shared-mime-info types go where
# dpkg's trigger runs update-mime-database over them; the thumbnailer entry
# where the desktop's thumbnail factory looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vmconvrt.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vmconvrt.thumbnailer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT program)
# The factory's sandbox binds /usr only: the package installs under /usr/bin.
if(TARGET vmconvrt-thumbnailer)
  install(TARGETS vmconvrt-thumbnailer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()
# For file -m, beside the package's other data: /etc/magic is libmagic1's.
install(FILES ${PROJECT_SOURCE_DIR}/docs/vmconvrt.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/vmconvrt COMPONENT program)
