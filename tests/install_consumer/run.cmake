# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR,
# checks the installed files, then configures, builds and runs the consumer
# project against that prefix.  Called by CTest with -P.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed
    bin/borvelin bin/borvelin-index bin/borvelin-plot
    share/man/man1/borvelin.1 share/man/man1/borvelin-index.1 share/man/man1/borvelin-plot.1
    include/gorvo/graphbase.h include/gorvo/io.h include/gorvo/k3_ei_forward.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE package_files ${prefix}/*/gorvoConfig.cmake ${prefix}/*/gorvoConfigVersion.cmake)
list(LENGTH package_files found)
if(NOT found EQUAL 2)
  message(FATAL_ERROR "package files not installed: ${package_files}")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Two triangles sharing the edge 1 2, and a pendant node.
file(WRITE ${WORK_DIR}/graph.txt "5 6\n0 1\n1 2\n2 0\n1 3\n3 2\n3 4\n")
execute_process(COMMAND ${WORK_DIR}/build/consumer INPUT_FILE ${WORK_DIR}/graph.txt
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "2\n")
  message(FATAL_ERROR "consumer: status ${status}, output '${out}', errors '${err}'")
endif()
