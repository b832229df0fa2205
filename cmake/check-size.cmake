# Prints the size of PROGRAM and fails when it is above BUDGET bytes.
# Run with cmake -P and -DPROGRAM=... -DBUDGET=...
file(SIZE ${PROGRAM} size)
get_filename_component(name ${PROGRAM} NAME)
math(EXPR left "${BUDGET} - ${size}")
if(size GREATER BUDGET)
  math(EXPR over "${size} - ${BUDGET}")
  message(FATAL_ERROR "${name}: ${size} bytes, ${over} bytes above its budget of ${BUDGET}")
endif()
message(STATUS "${name}: ${size} bytes, budget ${BUDGET} (${left} left)")
