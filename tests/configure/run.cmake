# Configures the project as on a machine without GoogleTest: by default the
# configuration succeeds and says the tests are off; with BORVELIN_TESTS=ON,
# as CI asks, it fails.  Without zlib the programs still configure, and the
# converter is built to refuse gzip input.  Called by CTest with -P.
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/auto
                  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed (${status}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "GoogleTest not found: the tests are off")
  message(FATAL_ERROR "configuring without GoogleTest did not say the tests are off:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/required
                  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBORVELIN_TESTS=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "BORVELIN_TESTS=ON without GoogleTest configured anyway:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/no-zlib
                  -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without zlib failed (${status}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "zlib not found: borvelin-index will refuse gzip input")
  message(FATAL_ERROR "configuring without zlib did not say what the converter gives up:\n${out}")
endif()
