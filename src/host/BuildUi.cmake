# Run by the build (cmake -P): builds the editor page in UI_DIR with NPM and
# touches STAMP. A fresh checkout gets its locked dependencies first.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
file(TOUCH "${STAMP}")
