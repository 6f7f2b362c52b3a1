# Installs the build into a scratch prefix and builds the Debian package,
# then checks that both hold the program, the manual page and the documents.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/reachrate share/man/man1/reachrate.1 share/doc/reachrate/README.md share/doc/reachrate/reaches.dat
                 share/doc/reachrate/reaches.csv share/doc/reachrate/reaches.gpkg share/doc/reachrate/reaches.dbf
                 share/doc/reachrate/network.mod share/doc/reachrate/pond.csv share/doc/reachrate/pond-outlets.csv
                 share/doc/reachrate/doc/example-curves.svg share/doc/reachrate/doc/example-reservoirs.svg)
  if(NOT EXISTS ${WORK}/prefix/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${WORK}/prefix/bin/reachrate --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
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
endif()
