# Fails when the program FILE holds the test driver hook's variable name: a
# build without the hook (QM_DRIVER off) must not carry any of it.
file(STRINGS "${FILE}" hits REGEX "QUILLMERE_DRIVER_FD" LIMIT_COUNT 1)
if(hits)
  message(FATAL_ERROR "${FILE} carries the test driver hook although it was built without it (QM_DRIVER off)")
endif()
