# Installs the build into a scratch prefix with a blank in its name and
# builds the Debian package, then checks that both hold the program, the
# manual page (which names where the documents are) and the documents.
file(REMOVE_RECURSE ${WORK})
set(prefix "${WORK}/pre fix")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/reachrate share/man/man1/reachrate.1 share/doc/reachrate/README.md share/doc/reachrate/reaches.dat
                 share/doc/reachrate/reaches.csv share/doc/reachrate/reaches.gpkg share/doc/reachrate/reaches.dbf
                 share/doc/reachrate/network.mod share/doc/reachrate/pond.csv share/doc/reachrate/pond-outlets.csv
                 share/doc/reachrate/doc/example-curves.svg share/doc/reachrate/doc/example-reservoirs.svg
                 share/doc/reachrate/doc/method.md)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${prefix}/share/man/man1/reachrate.1" manual)
string(FIND "${manual}" "${prefix}/share/doc/reachrate" named)
if(named EQUAL -1)
  message(FATAL_ERROR "the installed manual does not name ${prefix}/share/doc/reachrate")
endif()
execute_process(COMMAND "${prefix}/bin/reachrate" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^reachrate [0-9]+\\.[0-9]+\\.[0-9]+\n")
  message(FATAL_ERROR "the installed program does not run: ${version}")
endif()

find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  execute_process(COMMAND cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK}/package
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET WORKING_DIRECTORY ${BUILD})
  file(GLOB packages ${WORK}/package/*.deb)
  if(NOT status EQUAL 0 OR NOT packages)
    message(FATAL_ERROR "cpack made no Debian package")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -c ${packages} OUTPUT_VARIABLE listing)
  foreach(path ./usr/bin/reachrate ./usr/share/man/man1/reachrate.1 ./usr/share/doc/reachrate/README.md)
    string(FIND "${listing}" " ${path}\n" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the package lacks ${path}:\n${listing}")
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --fsys-tarfile ${packages} COMMAND tar -xO ./usr/share/man/man1/reachrate.1
                  OUTPUT_VARIABLE packaged_manual)
  string(FIND "${packaged_manual}" "/usr/share/doc/reachrate" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the packaged manual does not name /usr/share/doc/reachrate")
  endif()
endif()
