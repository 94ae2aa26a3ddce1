# Makes a vendor folder holding COPIES copies of PoCL's ICD file, so the
# OpenCL loader reports PoCL once per copy.
set(_icd /etc/OpenCL/vendors/pocl.icd)
if(NOT EXISTS ${_icd})
  message(FATAL_ERROR "PoCL ICD file ${_icd} not found")
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
foreach(_i RANGE 1 ${COPIES})
  file(COPY_FILE ${_icd} ${OUT}/pocl${_i}.icd)
endforeach()
