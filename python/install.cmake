# Installs the module where the install prefix's Python looks: for /usr (and
# CPack's staging of it) Debian's lib/python3/dist-packages; for another
# prefix the entry of the interpreter's path under it (/usr/local's
# dist-packages, the user's site under ~/.local), else the prefix's
# lib/pythonX.Y/site-packages, for PYTHONPATH to name.
# Given: VMCONVRT_PYTHON (the interpreter), VMCONVRT_MODULE (the package's folder).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix MATCHES "/_CPack_Packages/.*/usr$")
  set(destination "${prefix}/lib/python3/dist-packages")
else()
  set(ask [=[
import os, site, sys, sysconfig
prefix = os.path.abspath(sys.argv[1])
for entry in sys.path + [site.getusersitepackages()]:
    if entry.endswith(("site-packages", "dist-packages")) and entry.startswith(prefix + os.sep):
        print(entry)
        break
else:
    print(sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
]=])
  execute_process(COMMAND "${VMCONVRT_PYTHON}" -c "${ask}" "${prefix}" OUTPUT_VARIABLE destination
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT destination)
    message(FATAL_ERROR "${VMCONVRT_PYTHON} could not say where modules go under ${prefix}")
  endif()
endif()
file(INSTALL "${VMCONVRT_MODULE}" DESTINATION "${destination}" FILES_MATCHING PATTERN "*.py")
